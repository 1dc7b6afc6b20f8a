#pragma once
// The five adapter paths the end-to-end tests run over, each an adapter built from its "Adapter"
// setting exactly as the utility builds it, with a device on the far side that a test controls:
//   Peak       CPeakCan over the stand-in libpcanbasic.so
//   J2534      CEfiCan over the stand-in pass-thru library, found through its registration file
//   CanUsb     CCanUsb over libcanusbdrv.so, on a fake CANUSB serial device (a pseudo-terminal)
//   Simulated  the in-process bus of the "Simulated Panel" adapter
//   SocketCan  CSocketCan on Qt's virtual CAN bus, whose server runs in another process
//              (relvane-cli monitor); the panel joins the bus through a SocketCAN adapter too
//   KernelCan  CSocketCan on the kernel CAN interface that the environment variable
//              RELVANE_TEST_KERNEL_CAN names (vcan0 in the kernel bench, scripts/kernel-bench);
//              the panel joins it through a SocketCAN adapter too. Only when the variable is set.
// Behind each device sits a simulated panel; a path with a far side of its own can put the
// panel aside and hand the test every frame the adapter writes instead, and take frames from
// the test for the adapter to read.
#include "can/can_interface.h"
#include "sim/sim_panel.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

enum class AdapterKind { Peak, J2534, CanUsb, Simulated, SocketCan, KernelCan };

std::string AdapterKindName(AdapterKind kind);

// The kernel CAN interface that RELVANE_TEST_KERNEL_CAN names; empty when it is not set.
std::string KernelCanInterface();

// Every path, KernelCan only where RELVANE_TEST_KERNEL_CAN names an interface. Under
// ThreadSanitizer the SocketCAN path is left out: in a program that starts the bus server as
// another process first, it reports the virtual bus device thread's job queue as racing, though
// every access it names is made under the device thread's one mutex; the SocketCAN adapter's own
// tests run under ThreadSanitizer without a report.
std::vector<AdapterKind> AllAdapterKinds();

// The panel the paths put behind their devices: blocks streamed 1 ms a frame, so that a read
// lasts long enough to be cut, and no periodic switch reports.
SimPanelOptions PathPanelOptions();

// One adapter's device with the simulated panel behind it, and the device's faults.
class CAdapterPath {
public:
    using FrameSink = std::function<void(const CanFrame& frame)>;

    virtual ~CAdapterPath() = default;
    virtual const char* AdapterSetting() const = 0;
    // Before the adapter is opened; false (with a reason) when the path cannot be built.
    virtual bool Prepare(std::string& why) = 0;
    // After the open: the panel goes on the bus.
    virtual void Connect() {}
    virtual CSimPanel& Panel() = 0;
    // The device disappears: every read and write fails from now on, and so does an open.
    virtual void Vanish() = 0;
    // The device is back (possibly under another name: the adapter list is refreshed first).
    virtual void Return() = 0;
    // The next frame written is refused by the device; false when this path cannot do that.
    virtual bool RefuseNextWrite() { return false; }
    // The adapter reports a receive queue overflow and frames are lost; false when it cannot.
    virtual bool Overflow() { return false; }
    // The start of the adapter's sentence for a write to the vanished device; empty when writes
    // to a vanished device do not fail (frames to a panel that is off are simply lost).
    virtual std::string GoneWriteSentence() const = 0;
    // The start of the sentence with which the adapter tells that its device went away (the
    // link then ends the exchange under way and closes the device); empty when it cannot tell
    // (a panel that is off is simply silent).
    virtual std::string GoneNoticeSentence() const = 0;
    // Whether that notice closes the device (it went away) or leaves it open for the device to
    // come back (an interface that went down).
    virtual bool GoneClosesTheDevice() const { return true; }
    // Whether opening fails while the device is gone (purple lamp) or succeeds (red lamp).
    virtual bool OpenFailsWhenGone() const { return true; }
    // Whether the adapter may be opened while the device is gone.
    virtual bool ReopenWhileGone() const { return true; }
    // Whether a failed open leaves the adapter needing Initialise again (the J2534 adapter
    // releases its library then), so that it is opened again by building the adapter anew, as
    // choosing the adapter in the menu does.
    virtual bool FailedOpenNeedsInitialise() const { return false; }
    // Whether the adapter waits on its driver for frames; without that, WaitCanDevice keeps the
    // contract's default (a short sleep) and the reader polls.
    virtual bool WaitsOnTheDriver() const { return true; }

    // Whether remote frames cross the adapter as remote frames.
    virtual bool CarriesRemoteFrames() const { return true; }

    // Builds the adapter for the setting `name` as the utility does (the simulated panel with
    // PathPanelOptions()), with whatever layer this path puts around it.
    std::unique_ptr<CCanInterface> MakeAdapter(const std::string& name);

    // ---- the far side, instead of the panel (before the adapter is opened, Connect not called)
    // Frames the adapter writes go to `sink`, on whichever thread the device hands them over.
    // False when the path has none: the simulated panel is itself the device.
    virtual bool AttachFarSide(FrameSink sink)
    {
        (void)sink;
        return false;
    }
    // Whether a frame on the bus comes from another program on it rather than from the adapter
    // or the far side (the program serving a virtual bus polls for a panel).
    virtual bool IsOthersTraffic(const CanFrame& frame) const
    {
        (void)frame;
        return false;
    }
    // Puts a frame on the device for the adapter to read; false when it did not get there.
    virtual bool Deliver(const CanFrame& frame)
    {
        (void)frame;
        return false;
    }

protected:
    // Called with the adapter MakeAdapter built; may put a layer around it.
    virtual std::unique_ptr<CCanInterface> Built(std::unique_ptr<CCanInterface> adapter) { return adapter; }
};

std::unique_ptr<CAdapterPath> MakeAdapterPath(AdapterKind kind);

} // namespace testsupport
