// Where guest code reaches something the harness answers: an emulated
// Windows service on the services page, or a routine of the host image.
#include <algorithm>

#include "ProcessImpl.h"

namespace emu {

void Process::Impl::InstallServices() {
  env.heapBase = kServicesHeap;
  env.heapSize = kServicesHeapSize;
  env.localTime = LocalTime{};
  env.modulePath = options.modulePath;
  for (auto* list : {&Kernel32Services, &MsvcrtServices})
    for (ServiceDef& d : (*list)()) services.push_back(std::move(d));
  if (services.size() > kPageSize / kServiceSlot) throw Fault("too many services");
  guest.AddCodeHook(kServicesPage, kServicesPage + kPageSize,
                    [this](uint32_t a, uint32_t) { OnService(a); });
  env.loadLibrary = [this](const std::string& path) { return LoadLibrary(path); };
}

void Process::Impl::DispatchHostRoutines() {
  for (const EmulatedRoutine& r : options.host.routines) routines[r.address] = &r;
  if (options.runExecutable) {
    if (!options.hostExecutable) throw Fault("runExecutable needs a host executable");
  } else if (options.host.codeEnd > options.host.codeBegin) {
    guest.AddCodeHook(options.host.codeBegin, options.host.codeEnd,
                      [this](uint32_t a, uint32_t) { OnHostCode(a); });
  }
}

uint32_t Process::Impl::ServiceAddressOf(const std::string& dll, const std::string& name) const {
  for (size_t i = 0; i < services.size(); ++i)
    if (EqualNoCase(services[i].dll, dll) && services[i].name == name)
      return kServicesPage + uint32_t(i) * kServiceSlot;
  throw Fault("the module imports " + dll + "!" + name + ", which is not emulated");
}

void Process::Impl::OnService(uint32_t address) {
  uint32_t offset = address - kServicesPage;
  if (offset % kServiceSlot || offset / kServiceSlot >= services.size())
    throw Fault("execution inside the services page at " + Hex(address, 8));
  // A program may write a jump over a service's first bytes, as loaders
  // that hook kernel32 in place do: the guest runs what it wrote, and the
  // service answers again once the trap byte is put back.
  uint8_t first = 0;
  guest.ReadRaw(address, &first, 1);
  if (first != kTrapByte) return;
  const ServiceDef& d = services[offset / kServiceSlot];
  env.who = d.dll + "!" + d.name;
  guest.lastCall = "service " + env.who;
  uint32_t esp = guest.Reg(UC_X86_REG_ESP);
  uint32_t ret = guest.Read32AsGuest(esp, env.who);
  ServiceArgs args{env, esp};
  ServiceCall call{d.dll, d.name, {}, 0};
  for (uint32_t i = 0; i < d.argumentCount; ++i) call.args.push_back(args[i]);
  size_t index = serviceCalls.size();
  serviceCalls.push_back(std::move(call));
  uint32_t result = d.handler(env, args);
  serviceCalls[index].result = result;
  guest.ReturnAsCallee(result, esp + 4 + (d.calleePops ? 4 * d.argumentCount : 0), ret);
}

void Process::Impl::OnHostCode(uint32_t address) {
  auto r = routines.find(address);
  if (r != routines.end()) {
    host.Enter(self, guest, *r->second, [this](uint32_t function, const std::vector<uint32_t>& args) {
      return self.CallGuest(function, args);
    });
    return;
  }
  if (!frames.empty()) {
    Frame& f = frames.back();
    if (std::find(f.continuations.begin(), f.continuations.end(), address) !=
        f.continuations.end()) {
      f.stoppedAt = address;
      guest.SetReg(UC_X86_REG_EIP, f.sentinel);
      return;
    }
    if (address >= f.siteBegin && address < f.siteEnd) return;
  }
  throw Fault("executed unpatched host code at " + Hex(address, 8));
}

void Process::Impl::SetHostResult(uint32_t routine, uint32_t result) {
  if (!options.host.FindRoutine(routine)) throw Fault("SetHostResult: " + Hex(routine, 8) + " is no host routine");
  host.results[routine] = result;
}

void Process::Impl::SetHostEffect(uint32_t routine,
                                  std::function<void(HostCallContext&)> effect) {
  if (!options.host.FindRoutine(routine)) throw Fault("SetHostEffect: " + Hex(routine, 8) + " is no host routine");
  host.effects[routine] = std::move(effect);
}

}  // namespace emu
