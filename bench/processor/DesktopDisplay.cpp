/*
 * Gives the X screen a mode with a chosen refresh rate and a work area, and undoes both at the
 * end. The constructor keeps its connection, the CRTC, the mode found there and the mode it made;
 * the destructor works from these. Zero in one of them means that step was never reached, so a
 * partly finished setup can be taken down as well.
 */
#include "DesktopDisplay.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstring>
#include <string>

namespace kv6::bench {

namespace {
::Display* asDisplay(void* d) { return static_cast<::Display*>(d); }
}  // namespace

DesktopDisplay::DesktopDisplay(int hz)
{
    if (hz <= 0)
        return;
    // From here each early return reports failure; only an accepted mode switch sets it true
    // again.
    ok_ = false;
    ::Display* d = XOpenDisplay(nullptr);
    if (d == nullptr)
        return;
    // Stored before the checks below, so the destructor closes the connection even when they
    // return early.
    display_ = d;
    const Window root = DefaultRootWindow(d);
    XRRScreenResources* screen = XRRGetScreenResources(d, root);
    if (screen == nullptr || screen->noutput < 1) {
        if (screen != nullptr)
            XRRFreeScreenResources(screen);
        return;
    }
    RROutput output = screen->outputs[0];
    XRROutputInfo* info = XRRGetOutputInfo(d, screen, output);
    // An output without a CRTC is switched off and has no current mode to copy.
    if (info != nullptr && info->crtc != 0) {
        XRRCrtcInfo* crtc = XRRGetCrtcInfo(d, screen, info->crtc);
        if (crtc != nullptr) {
            crtc_ = info->crtc;
            firstMode_ = crtc->mode;
            // Blanking as a monitor's timings give it (about a quarter of a line,
            // a few lines); the clock makes the rate.
            XRRModeInfo mode;
            std::memset(&mode, 0, sizeof mode);
            std::string name = std::to_string(crtc->width) + "x" + std::to_string(crtc->height) + "_" + std::to_string(hz);
            mode.name = name.data();
            mode.nameLength = static_cast<unsigned>(name.size());
            mode.width = crtc->width;
            mode.height = crtc->height;
            mode.hSyncStart = crtc->width + 96;
            mode.hSyncEnd = crtc->width + 264;
            mode.hTotal = crtc->width + 528;
            mode.vSyncStart = crtc->height + 3;
            mode.vSyncEnd = crtc->height + 9;
            mode.vTotal = crtc->height + 38;
            // Refresh rate is the clock divided by the total pixels per frame. For 1600x1000 at 60
            // Hz: 2128 * 1038 * 60 = 132,531,840.
            mode.dotClock = static_cast<unsigned long>(hz) * mode.hTotal * mode.vTotal;
            const RRMode id = XRRCreateMode(d, root, &mode);
            mode_ = id;
            // The mode must belong to the output before the CRTC can drive that output with it.
            XRRAddOutputMode(d, output, id);
            ok_ = XRRSetCrtcConfig(d, screen, crtc_, CurrentTime, crtc->x, crtc->y, id, crtc->rotation, &output, 1) ==
                  RRSetConfigSuccess;
            // Xlib takes 32-bit property data as an array of long, even where long has 64 bits.
            const long area[4] = {0, 0, static_cast<long>(crtc->width), static_cast<long>(crtc->height)};
            XChangeProperty(d, root, XInternAtom(d, "_NET_WORKAREA", False), XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(area), 4);
            // Waits until the server has handled the requests, so a connection opened afterwards
            // sees the new state.
            XSync(d, False);
            XRRFreeCrtcInfo(crtc);
        }
    }
    if (info != nullptr)
        XRRFreeOutputInfo(info);
    XRRFreeScreenResources(screen);
}

DesktopDisplay::~DesktopDisplay()
{
    ::Display* d = asDisplay(display_);
    if (d == nullptr)
        return;
    const Window root = DefaultRootWindow(d);
    XDeleteProperty(d, root, XInternAtom(d, "_NET_WORKAREA", False));
    if (crtc_ != 0 && firstMode_ != 0) {
        if (XRRScreenResources* screen = XRRGetScreenResources(d, root)) {
            RROutput output = screen->outputs[0];
            if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(d, screen, crtc_)) {
                // The first mode goes back before ours is removed, because the server refuses to
                // delete a mode still in use.
                XRRSetCrtcConfig(d, screen, crtc_, CurrentTime, crtc->x, crtc->y, firstMode_, crtc->rotation, &output, 1);
                XRRFreeCrtcInfo(crtc);
            }
            if (mode_ != 0) {
                // Detached from the output first, then destroyed, for the same reason.
                XRRDeleteOutputMode(d, output, mode_);
                XRRDestroyMode(d, mode_);
            }
            XRRFreeScreenResources(screen);
        }
    }
    XSync(d, False);
    XCloseDisplay(d);
}

}  // namespace kv6::bench
