/*
 * Decodes the four kinds of catalogue record from JSON values. Each decoder names its record and
 * keys to a reader, lets it fill a local record field by field, and returns what finish makes of
 * it: the record or an error text.
 */
#include "app/src/db/models.hpp"

namespace platform::json {

using namespace app_lib::db::models;

// The results of the required calls are not looked at here, so finish has to come last to give the
// outcome. Keep the key list in step with the calls below it.
Result<ParentCategory, std::string> Decode<ParentCategory>::read(const Value& v) {
  RecordReader r(v, "ParentCategory", {"id", "name", "slug", "last_updated_at"});
  ParentCategory c;
  r.required("id", c.id);
  r.required("name", c.name);
  r.required("slug", c.slug);
  r.required("last_updated_at", c.last_updated_at);
  return r.finish(std::move(c));
}

Result<Subcategory, std::string> Decode<Subcategory>::read(const Value& v) {
  RecordReader r(v, "Subcategory", {"id", "parent_category_id", "name", "slug", "last_updated_at"});
  Subcategory c;
  r.required("id", c.id);
  r.required("parent_category_id", c.parent_category_id);
  r.required("name", c.name);
  r.required("slug", c.slug);
  r.required("last_updated_at", c.last_updated_at);
  return r.finish(std::move(c));
}

Result<Brand, std::string> Decode<Brand>::read(const Value& v) {
  RecordReader r(v, "Brand", {"id", "name", "slug", "last_updated_at"});
  Brand b;
  r.required("id", b.id);
  r.required("name", b.name);
  r.required("slug", b.slug);
  r.required("last_updated_at", b.last_updated_at);
  return r.finish(std::move(b));
}

// A product names its brand and subcategory but not its parent category, which is reached through
// the subcategory's parent_category_id.
Result<Product, std::string> Decode<Product>::read(const Value& v) {
  RecordReader r(v, "Product", {"id", "brand_id", "subcategory_id", "name", "normalized_name", "slug",
                                "tags", "last_updated_at"});
  Product p;
  r.required("id", p.id);
  r.required("brand_id", p.brand_id);
  r.required("subcategory_id", p.subcategory_id);
  r.required("name", p.name);
  r.required("normalized_name", p.normalized_name);
  r.required("slug", p.slug);
  r.required("tags", p.tags);
  r.required("last_updated_at", p.last_updated_at);
  return r.finish(std::move(p));
}

}  // namespace platform::json
