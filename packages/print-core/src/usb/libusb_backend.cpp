/*
 * Implements the USB interfaces on top of libusb. A backend opens a session, the session hands out
 * devices, and a device opens a handle for transfers; each wrapper releases its libusb object in
 * its destructor. Plain libusb error codes are passed up unchanged. Handles and devices should be
 * gone before their session, since its destructor shuts the libusb context down.
 */
#include <libusb.h>

#include "kavdron_print_core/usb.hpp"

namespace kavdron_print_core::usb {

namespace {

// Owns an open device handle and closes it on destruction. Claimed interfaces are not released by
// the destructor, so callers pair claim_interface() with release_interface().
class LibusbHandle final : public Handle {
 public:
  explicit LibusbHandle(libusb_device_handle* h) : h_(h) {}
  ~LibusbHandle() override { libusb_close(h_); }

  platform::Result<std::string, int> string_ascii(std::uint8_t index) override {
    unsigned char buf[255];
    const int n = libusb_get_string_descriptor_ascii(h_, index, buf, sizeof buf);
    if (n < 0) return platform::err(n);
    // The returned length sets the string's size, so no terminator is needed.
    return std::string(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
  }
  int reset() override { return libusb_reset_device(h_); }
  // Has to be set before claim_interface(), because libusb detaches the kernel driver while
  // claiming and reattaches it on release.
  int set_auto_detach_kernel_driver(bool on) override { return libusb_set_auto_detach_kernel_driver(h_, on ? 1 : 0); }
  int claim_interface(std::uint8_t i) override { return libusb_claim_interface(h_, i); }
  int set_alt_setting(std::uint8_t i, std::uint8_t alt) override { return libusb_set_interface_alt_setting(h_, i, alt); }
  int clear_halt(std::uint8_t ep) override { return libusb_clear_halt(h_, ep); }
  Transfer bulk_out(std::uint8_t ep, std::span<const std::uint8_t> bytes, unsigned timeout_ms) override {
    int moved = 0;
    // libusb takes a mutable buffer for both directions; an OUT transfer only reads it.
    const int c = libusb_bulk_transfer(h_, ep, const_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size()),
                                       &moved, timeout_ms);
    // The byte count is returned along with the code, because a transfer that times out may
    // already have moved part of the data.
    return {c, moved > 0 ? static_cast<std::size_t>(moved) : 0};
  }
  int release_interface(std::uint8_t i) override { return libusb_release_interface(h_, i); }

 private:
  libusb_device_handle* h_;
};

// Keeps its own reference to the device, so it stays valid after the session frees the device
// list.
class LibusbDevice final : public Device {
 public:
  explicit LibusbDevice(libusb_device* d) : d_(libusb_ref_device(d)) {}
  ~LibusbDevice() override { libusb_unref_device(d_); }

  platform::Result<DeviceDescriptor, int> descriptor() override {
    libusb_device_descriptor d{};
    if (const int c = libusb_get_device_descriptor(d_, &d); c != 0) return platform::err(c);
    return DeviceDescriptor{d.bDeviceClass, d.idVendor, d.idProduct, d.iProduct};
  }

  // Copies the interfaces, their alternate settings and endpoints into plain values, so nothing in
  // the result points into libusb's descriptor, which is freed before returning.
  platform::Result<Config, int> active_config() override {
    libusb_config_descriptor* cfg = nullptr;
    if (const int c = libusb_get_active_config_descriptor(d_, &cfg); c != 0) return platform::err(c);
    Config out;
    for (int i = 0; i < cfg->bNumInterfaces; ++i) {
      const libusb_interface& itf = cfg->interface[i];
      std::vector<AltSetting> alts;
      for (int a = 0; a < itf.num_altsetting; ++a) {
        const libusb_interface_descriptor& alt = itf.altsetting[a];
        AltSetting s{alt.bInterfaceNumber, alt.bAlternateSetting, alt.bInterfaceClass, {}};
        for (int e = 0; e < alt.bNumEndpoints; ++e)
          s.endpoints.push_back({alt.endpoint[e].bEndpointAddress, alt.endpoint[e].bmAttributes});
        alts.push_back(std::move(s));
      }
      out.interfaces.push_back(std::move(alts));
    }
    libusb_free_config_descriptor(cfg);
    return out;
  }

  platform::Result<std::unique_ptr<Handle>, int> open() override {
    libusb_device_handle* h = nullptr;
    if (const int c = libusb_open(d_, &h); c != 0) return platform::err(c);
    // libusb_open() takes its own device reference, so the handle may outlive this object.
    return std::unique_ptr<Handle>(std::make_unique<LibusbHandle>(h));
  }

 private:
  libusb_device* d_;
};

// Owns the context and, until take_devices() is called, the device list.
class LibusbSession final : public Session {
 public:
  LibusbSession(libusb_context* ctx, libusb_device** list, ssize_t count) : ctx_(ctx), list_(list), count_(count) {}
  ~LibusbSession() override {
    // The list goes before the context it came from. The 1 also drops the list's reference to each
    // device.
    if (list_) libusb_free_device_list(list_, 1);
    libusb_exit(ctx_);
  }

  // Hands the devices over once; a second call finds no list and returns an empty vector. A
  // device's count goes up by one in the wrapper and down by one with the list, leaving the
  // wrapper's reference.
  std::vector<std::unique_ptr<Device>> take_devices() override {
    std::vector<std::unique_ptr<Device>> out;
    if (!list_) return out;
    for (ssize_t i = 0; i < count_; ++i) out.push_back(std::make_unique<LibusbDevice>(list_[i]));
    // Each device holds its own reference; the list itself is no longer needed.
    libusb_free_device_list(list_, 1);
    list_ = nullptr;
    return out;
  }

 private:
  libusb_context* ctx_;
  libusb_device** list_;
  ssize_t count_;
};

class LibusbBackend final : public Backend {
 public:
  platform::Result<std::unique_ptr<Session>, int> open_session() override {
    libusb_context* ctx = nullptr;
    if (const int c = libusb_init(&ctx); c != 0) return platform::err(c);
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx, &list);
    if (n < 0) {
      // No session exists yet to clean up, so the context is closed by hand.
      libusb_exit(ctx);
      return platform::err(static_cast<int>(n));
    }
    return std::unique_ptr<Session>(std::make_unique<LibusbSession>(ctx, list, n));
  }
};

}  // namespace

// The backend has no state of its own; each open_session() call creates a separate context.
std::shared_ptr<Backend> libusb_backend() { return std::make_shared<LibusbBackend>(); }

}  // namespace kavdron_print_core::usb
