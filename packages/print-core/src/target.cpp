/*
 * Decodes a printer target from JSON: the "kind" tag selects one of three record shapes, and the
 * matching struct is returned inside the variant. Errors are passed back as text.
 */
#include "kavdron_print_core/target.hpp"

namespace json = platform::json;
using kavdron_print_core::target::Ble;
using kavdron_print_core::target::Network;
using kavdron_print_core::target::PrinterTarget;
using kavdron_print_core::target::Usb;

platform::Result<PrinterTarget, std::string> json::Decode<PrinterTarget>::read(const Value& v) {
  TaggedReader tag(v, "PrinterTarget", {"usb", "network", "ble"}, "kind");
  if (!tag.ok()) return platform::err(tag.error());
  // The cases follow the order of the tag list above, so a new kind must be added at the same
  // position in both; default stands for "ble".
  switch (tag.index()) {
    case 0: {
      RecordReader r(tag.value(), "Usb", {"name", "vendorId", "productId"});
      Usb usb;
      r.required("name", usb.name);
      r.optional("vendorId", usb.vendor_id);
      r.optional("productId", usb.product_id);
      // Checked once after the fields are read; the struct is not handed out if reading failed.
      if (!r.ok()) return platform::err(r.error());
      return PrinterTarget{std::move(usb)};
    }
    case 1: {
      RecordReader r(tag.value(), "Network", {"address"});
      Network net;
      r.required("address", net.address);
      if (!r.ok()) return platform::err(r.error());
      return PrinterTarget{std::move(net)};
    }
    default: {
      RecordReader r(tag.value(), "Ble", {"id"});
      Ble ble;
      r.required("id", ble.id);
      if (!r.ok()) return platform::err(r.error());
      return PrinterTarget{std::move(ble)};
    }
  }
}
