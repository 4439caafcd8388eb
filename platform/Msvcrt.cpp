// msvcrt.dll services (cdecl: the caller removes the arguments).
#include <algorithm>
#include <cstring>

#include "Services.h"

namespace emu {
namespace {

// Produces digits least significant first and reverses them; the do-while gives "0" for v = 0, and
// Digits(255, 16, true) gives "FF".
std::string Digits(uint32_t v, uint32_t base, bool upper) {
  const char* d = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string s;
  do {
    s += d[v % base];
    v /= base;
  } while (v);
  std::reverse(s.begin(), s.end());
  return s;
}

}  // namespace

// Expands a printf format against 32-bit guest stack slots starting at ap, supporting flags,
// width, precision (each possibly *), the h, hh and l sizes and the d i u x X o p c s %
// conversions. Any other size or conversion, or a format ending inside a conversion, throws a
// Fault that quotes the format.
std::string FormatGuest(ServiceEnv& env, const std::string& f, uint32_t ap) {
  // Each call reads one 4-byte slot as the guest and advances ap, so arguments, including those
  // taken by * width and precision, are used strictly in format order.
  auto next = [&] {
    uint32_t v = env.guest.Read32AsGuest(ap, env.who);
    ap += 4;
    return v;
  };
  std::string out;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '%') {
      out += f[i];
      continue;
    }
    // start remembers the '%' so an unsupported conversion's message can quote the whole spec.
    size_t start = i++;
    bool left = false, plus = false, space = false, zero = false, alt = false;
    for (; i < f.size(); ++i) {
      char c = f[i];
      if (c == '-') left = true;
      else if (c == '+') plus = true;
      else if (c == ' ') space = true;
      else if (c == '0') zero = true;
      else if (c == '#') alt = true;
      else break;
    }
    int width = 0;
    if (i < f.size() && f[i] == '*') {
      int32_t w = int32_t(next());
      // A negative * width means left justification at its magnitude: -5 gives width 5 with left
      // set.
      if (w < 0) {
        left = true;
        w = -w;
      }
      width = w;
      ++i;
    } else {
      while (i < f.size() && f[i] >= '0' && f[i] <= '9') width = width * 10 + (f[i++] - '0');
    }
    int precision = -1;
    if (i < f.size() && f[i] == '.') {
      ++i;
      if (i < f.size() && f[i] == '*') {
        int32_t p = int32_t(next());
        // A negative * precision counts as no precision at all.
        precision = p < 0 ? -1 : p;
        ++i;
      } else {
        precision = 0;
        while (i < f.size() && f[i] >= '0' && f[i] <= '9')
          precision = precision * 10 + (f[i++] - '0');
      }
    }
    int size = 32;  // 8 for hh, 16 for h
    if (i < f.size() && f[i] == 'h') {
      size = 16;
      if (++i < f.size() && f[i] == 'h') {
        size = 8;
        ++i;
      }
    } else if (i < f.size() && f[i] == 'l') {
      // A single 'l' leaves the size at 32 bits, the width every slot is read at; "ll" throws.
      ++i;
      if (i < f.size() && f[i] == 'l')
        throw Fault(env.who + ": printf size \"ll\" is not emulated (in \"" + f + "\")");
    } else if (i < f.size() && (f[i] == 'I' || f[i] == 'L' || f[i] == 'j' ||
                                f[i] == 'z' || f[i] == 't' || f[i] == 'q')) {
      throw Fault(env.who + ": printf size \"" + std::string(1, f[i]) +
                  "\" is not emulated (in \"" + f + "\")");
    }
    if (i >= f.size())
      throw Fault(env.who + ": incomplete conversion at the end of \"" + f + "\"");
    char conv = f[i];
    std::string body, prefix;
    bool numeric = false;
    switch (conv) {
      case '%':
        out += '%';
        continue;
      case 'd':
      case 'i': {
        uint32_t raw = next();
        // The slot is narrowed to the hh or h width and sign-extended into 64 bits so the negation
        // below is exact: raw 0xFF under hh gives -1, and INT32_MIN gives a magnitude of
        // 2147483648.
        int64_t v = size == 8 ? int8_t(raw) : size == 16 ? int16_t(raw) : int32_t(raw);
        uint32_t mag = uint32_t(v < 0 ? -v : v);
        // Precision 0 with value 0 yields no digits, so "%.0d" of 0 gives only width padding.
        body = (precision == 0 && mag == 0) ? "" : Digits(mag, 10, false);
        prefix = v < 0 ? "-" : plus ? "+" : space ? " " : "";
        numeric = true;
        break;
      }
      case 'u':
      case 'x':
      case 'X':
      case 'o': {
        uint32_t v = next();
        // The h and hh sizes keep only the low 16 or 8 bits of the slot, with no sign extension.
        if (size == 8) v &= 0xFF;
        if (size == 16) v &= 0xFFFF;
        uint32_t base = conv == 'u' ? 10 : conv == 'o' ? 8 : 16;
        body = (precision == 0 && v == 0) ? "" : Digits(v, base, conv == 'X');
        // The # flag adds 0x or 0X only to nonzero hex values; for octal it instead makes the
        // digits start with 0.
        if (alt && v && base == 16) prefix = conv == 'X' ? "0X" : "0x";
        if (alt && base == 8 && (body.empty() || body[0] != '0')) body = "0" + body;
        numeric = true;
        break;
      }
      case 'p': {
        body = Digits(next(), 16, true);
        // A pointer always shows 8 uppercase hex digits with no prefix: 0x1234 gives "00001234".
        body = std::string(8 - body.size(), '0') + body;
        break;
      }
      case 'c':
        // Only %hhc is refused; %c, %hc and %lc all print the low byte of the slot.
        if (size != 32 && size != 16) throw Fault(env.who + ": %hhc is not emulated");
        body = std::string(1, char(next()));
        break;
      case 's': {
        // The 'l' size letter sits just before the conversion, so this recognises %ls.
        if (f[i - 1] == 'l')
          throw Fault(env.who + ": wide conversion \"%ls\" is not emulated");
        uint32_t p = next();
        // The precision, or 0x7FFFFFFF when none is given, is passed to ReadStringAsGuest as its
        // bound.
        body = p ? env.guest.ReadStringAsGuest(
                       p, env.who, precision < 0 ? 0x7FFFFFFF : uint32_t(precision))
                 : std::string("(null)");
        // A null pointer prints "(null)", itself cut to the precision, so "%.3s" of null gives
        // "(nu".
        if (!p && precision >= 0 && size_t(precision) < body.size())
          body.resize(size_t(precision));
        break;
      }
      default:
        throw Fault(env.who + ": printf conversion \"" + f.substr(start, i - start + 1) +
                    "\" is not emulated (in \"" + f + "\")");
    }
    // For numbers the precision is a minimum digit count, padded after the sign or prefix: "%.5d"
    // of -42 gives "-00042".
    if (numeric && precision >= 0 && body.size() < size_t(precision))
      body = std::string(size_t(precision) - body.size(), '0') + body;
    size_t len = prefix.size() + body.size();
    // Width counts the prefix too: "%+6d" of 42 has prefix "+", body "42", length 3 and so 3 pad
    // characters, giving "   +42".
    size_t pad = width > 0 && size_t(width) > len ? size_t(width) - len : 0;
    // The 0 flag pads between prefix and digits only for numeric conversions without a precision,
    // and '-' overrides it: "%05d" of -42 gives "-0042".
    if (left)
      out += prefix + body + std::string(pad, ' ');
    else if (zero && numeric && precision < 0)
      out += prefix + std::string(pad, '0') + body;
    else
      out += std::string(pad, ' ') + prefix + body;
  }
  return out;
}

namespace {

// Each FILE handed to the guest is a block of this many bytes in the services heap; its state
// lives in env.openFiles, keyed by the block's address.
constexpr uint32_t kFileObjectSize = 64;

std::string Str(ServiceEnv& env, uint32_t p) {
  return env.guest.ReadStringAsGuest(p, env.who);
}

// The terminator is written only when nul is set, as s.data() is followed by a NUL.
void Put(ServiceEnv& env, uint32_t p, const std::string& s, bool nul) {
  env.guest.WriteAsGuest(p, s.data(), uint32_t(s.size() + (nul ? 1 : 0)), env.who);
}

// Microsoft's _snprintf / _vsnprintf: no terminator and -1 when the text
// does not fit; the length when it fits exactly (also without terminator).
uint32_t MsBounded(ServiceEnv& env, uint32_t buffer, uint32_t count,
                   const std::string& text) {
  // Example with count 5: "abcd" is written with its NUL and returns 4, "abcde" writes 5 bytes
  // without NUL and returns 5, "abcdef" writes "abcde" and returns 0xFFFFFFFF; with count 0
  // nothing is written.
  if (text.size() < count) {
    Put(env, buffer, text, true);
    return uint32_t(text.size());
  }
  Put(env, buffer, text.substr(0, count), false);
  return text.size() == count ? count : 0xFFFFFFFFu;
}


// Any address that fopen did not return, or that was already closed, throws a Fault instead of
// giving an error result.
ServiceEnv::OpenFile& Handle(ServiceEnv& env, uint32_t file) {
  auto it = env.openFiles.find(file);
  if (it == env.openFiles.end())
    throw Fault(env.who + ": " + Hex(file, 8) + " is not an open FILE");
  return it->second;
}

// A stream without write access returns 0; otherwise text mode turns each LF into CR LF before
// appending to the file at h.path, and the count returned is the unexpanded one, so "a\nb" appends
// 4 bytes and returns 3.
uint32_t WriteToFile(ServiceEnv& env, uint32_t file, const std::string& bytes) {
  ServiceEnv::OpenFile& h = Handle(env, file);
  if (!h.canWrite) return 0;
  std::string out;
  if (h.text) {
    for (char c : bytes) {
      if (c == '\n') out += '\r';
      out += c;
    }
  } else {
    out = bytes;
  }
  env.files->Append(h.path, out);
  return uint32_t(bytes.size());
}

uint32_t EmulateFopen(ServiceEnv& env, const ServiceArgs& a) {
  std::string path = ReadAnsiPath(env, a[0]), mode = Str(env, a[1]);
  // An empty path or mode returns a null FILE instead of throwing.
  if (mode.empty() || path.empty()) return 0;
  char kind = mode[0];
  bool plus = mode.find('+') != std::string::npos;
  bool binary = mode.find('b') != std::string::npos;
  // The first character picks r, w or a and the rest may only contain r w a + t b; other modes
  // throw. Text mode holds unless 'b' appears anywhere.
  if (mode.find_first_not_of("rwa+tb", 1) != std::string::npos ||
      (kind != 'r' && kind != 'w' && kind != 'a'))
    throw Fault(env.who + ": open mode \"" + mode + "\" is not emulated");
  FileSystem& fs = *env.files;
  std::string full = fs.FullPath(path);
  ServiceEnv::OpenFile h;
  h.path = full;
  h.text = !binary;
  if (kind == 'r') {
    // Read opens fail when the file cannot be read, or when "+" is set and the file is read-only;
    // the content is copied into h.data here, and fread reads only that copy.
    if (!fs.CanOpenForRead(full) || (plus && fs.IsReadOnly(full))) return 0;
    h.canRead = true;
    h.canWrite = plus;
    h.data = *fs.ReadFile(full);
  } else {
    if (!fs.CanOpenForAppend(full)) return 0;
    // "w" empties the file and "a" creates it only if missing; both then add text by appending,
    // and "+" also allows reading.
    if (kind == 'w') fs.WriteFile(full, "");
    else if (!fs.Exists(full)) fs.WriteFile(full, "");
    h.canWrite = true;
    h.canRead = plus;
  }
  // AllocSmall hands back freed blocks first, so a closed FILE's address can be returned by a
  // later fopen.
  uint32_t object = env.AllocSmall();
  env.openFiles[object] = std::move(h);
  return object;
}

uint32_t EmulateFclose(ServiceEnv& env, const ServiceArgs& a) {
  uint32_t file = a[0];
  // The lookup comes first so that closing an unknown FILE throws before anything is erased or
  // freed.
  Handle(env, file);
  env.openFiles.erase(file);
  env.FreeSmall(file);
  return 0;
}

uint32_t EmulateFread(ServiceEnv& env, const ServiceArgs& a) {
  uint32_t buffer = a[0], size = a[1], count = a[2];
  ServiceEnv::OpenFile& h = Handle(env, a[3]);
  // The product is 64-bit so size * count cannot wrap, and a zero size or count returns before the
  // division by size below.
  uint64_t want = uint64_t(size) * count;
  if (!h.canRead || !want) return 0;
  std::string out;
  while (out.size() < want && h.readPos < h.data.size()) {
    char c = h.data[h.readPos++];
    // Text mode: CR LF reads as LF, and Ctrl-Z ends the file.
    if (h.text && c == '\x1a') {
      // Ctrl-Z moves the read position to the end, so later reads also return nothing.
      h.readPos = h.data.size();
      break;
    }
    // A CR is dropped only when the next stored byte is LF; a lone CR or a final CR is kept.
    if (h.text && c == '\r' && h.readPos < h.data.size() && h.data[h.readPos] == '\n')
      continue;
    out += c;
  }
  Put(env, buffer, out, false);
  // Whole elements are counted: with size 4 and 10 bytes read the result is 2, though all 10 bytes
  // were written to the buffer.
  return uint32_t(out.size() / size);
}

uint32_t EmulateVsnprintf(ServiceEnv& env, const ServiceArgs& a) {
  // The fourth argument is a va_list, a guest pointer to the first variadic slot, passed straight
  // to FormatGuest.
  return MsBounded(env, a[0], a[1], FormatGuest(env, Str(env, a[2]), a[3]));
}

uint32_t EmulateFprintf(ServiceEnv& env, const ServiceArgs& a) {
  uint32_t file = a[0];
  Handle(env, file);
  // For fprintf the variadic arguments follow the format on the stack itself, so the address of
  // argument 2 is the start, unlike _vsnprintf which reads a pointer from its fourth argument.
  return WriteToFile(env, file, FormatGuest(env, Str(env, a[1]), a.Address(2)));
}

uint32_t EmulateStrrchr(ServiceEnv& env, const ServiceArgs& a) {
  std::string s = Str(env, a[0]);
  char c = char(a[1]);
  // Searching for the NUL returns the terminator's address; otherwise the address of the last
  // match, or 0 when there is none.
  if (c == 0) return a[0] + uint32_t(s.size());
  size_t at = s.rfind(c);
  return at == std::string::npos ? 0u : a[0] + uint32_t(at);
}

uint32_t EmulateMemset(ServiceEnv& env, const ServiceArgs& a) {
  // Only the low byte of the second argument is used as the fill value.
  env.guest.FillAsGuest(a[0], uint8_t(a[1]), a[2], env.who);
  return a[0];
}

// Copied through a buffer, so overlapping ranges behave as memmove.
uint32_t EmulateMemcpy(ServiceEnv& env, const ServiceArgs& a) {
  // The buffer has a[2] bytes, so the whole count is read before anything is written.
  std::vector<uint8_t> b(a[2]);
  env.guest.ReadAsGuest(a[1], b.data(), a[2], env.who);
  env.guest.WriteAsGuest(a[0], b.data(), a[2], env.who);
  return a[0];
}

// The false marks these services as cdecl: OnService then moves ESP past only the return address
// and leaves the arguments for the caller.
ServiceDef C(const char* name, uint32_t argc, ServiceHandler h) {
  return {"msvcrt.dll", name, argc, false, std::move(h)};
}

}  // namespace

// Freed blocks are reused last-freed first; otherwise the next block is carved by bumping
// heapNext, throwing once it would pass heapSize (1024 blocks in the 0x10000-byte heap the process
// sets up).
uint32_t ServiceEnv::AllocSmall() {
  if (!heapFree.empty()) {
    uint32_t a = heapFree.back();
    heapFree.pop_back();
    return a;
  }
  if (heapNext + kFileObjectSize > heapSize)
    throw Fault("services heap exhausted (too many open FILE objects)");
  uint32_t a = heapBase + heapNext;
  heapNext += kFileObjectSize;
  return a;
}

// The block is cleared with a raw write before it can be handed out again.
void ServiceEnv::FreeSmall(uint32_t address) {
  std::vector<uint8_t> zero(kFileObjectSize, 0);
  guest.WriteRaw(address, zero.data(), kFileObjectSize);
  heapFree.push_back(address);
}

// ServiceAddressOf matches these names case-sensitively and the DLL name case-insensitively; the
// argument count sets how many slots each logged call records.
std::vector<ServiceDef> MsvcrtServices() {
  return {
      C("_vsnprintf", 4, EmulateVsnprintf),
      C("fopen", 2, EmulateFopen),
      C("fclose", 1, EmulateFclose),
      C("fprintf", 2, EmulateFprintf),
      C("fread", 4, EmulateFread),
      C("strrchr", 2, EmulateStrrchr),
      C("memset", 3, EmulateMemset),
      C("memcpy", 3, EmulateMemcpy),
  };
}

}  // namespace emu
