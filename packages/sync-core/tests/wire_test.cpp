/*
 * Pins how JSON text decodes into the sync types, and how plans and push mutations are written
 * back as text. The decoding tests compare a whole value built from accepted text, then run a
 * table of short inputs through expect_errors, which gets each outcome from error_of. The writing
 * tests go the other way, building values in memory and comparing exact compact text. The tests
 * share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "bootstrap/plan.hpp"
#include "realtime/server_msg.hpp"
#include "kavdron_sync_core/types.hpp"
#include "platform/json/writer.hpp"

namespace kavdron_sync_core {
namespace {

using nlohmann::json;
using platform::json::from_str;
using tiers::Tier;
using namespace types;

// The decoding error of `text` as T, or "" when it decodes.
template <class T>
std::string error_of(const std::string& text) {
  auto r = from_str<T>(text);
  return r ? std::string() : r.error();
}

// Both pointers are borrowed; the tables below pass string literals, which outlive every use.
struct ErrorCase {
  const char* text;
  const char* error;  // a fragment of the expected error; "" means it decodes
};

// Uses EXPECT checks, so one failing row does not hide the rows after it. The input text is
// printed because all rows of a table fail at the same source line.
template <class T>
void expect_errors(const std::vector<ErrorCase>& cases) {
  for (const auto& c : cases) {
    const std::string got = error_of<T>(c.text);
    // The empty fragment needs its own branch: find("") succeeds at position 0 of any string, so a
    // row meant to decode would pass whatever error it gave.
    if (std::string(c.error).empty()) {
      EXPECT_EQ(got, "") << c.text;
    } else {
      // Text that decodes by mistake fails here too, since a non-empty fragment is not found in
      // "".
      EXPECT_NE(got.find(c.error), std::string::npos) << c.text << " gave: " << got;
    }
  }
}

TEST(WireSyncEvent, PresenceAndTypes) {
  auto only_event = from_str<SyncEvent>(R"({"event":"INSERT"})");
  // ASSERT leaves the test on failure, so the dereference below never touches a failed result.
  ASSERT_TRUE(only_event.ok());
  EXPECT_EQ(*only_event, (SyncEvent{"INSERT", "", std::nullopt, std::nullopt, "", ""}));

  // Keys come in another order than the fields, and a null old_row reads as no value. The unknown
  // key x is ignored even when repeated, while a repeated known key is refused in the table below.
  auto full = from_str<SyncEvent>(
      R"({"shop_id":"s","lsn":"0/1","old_row":null,"row":{"id":"a","n":1},"table":"t","event":"UPDATE","x":1,"x":2})");
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(*full, (SyncEvent{"UPDATE", "t", json{{"id", "a"}, {"n", 1}}, std::nullopt, "0/1", "s"}));

  // A row may be null or an object, but text fields refuse null. In the array form trailing
  // elements may be left out, so three are enough; zero fails because the event is required, and
  // seven is one too many.
  expect_errors<SyncEvent>({
      {R"({"table":"t"})", "missing field `event`"},
      {R"({"event":"X","row":[1]})", "invalid type: sequence"},
      {R"({"event":"X","row":"a"})", "invalid type: string"},
      {R"({"event":"X","old_row":5})", "invalid type: integer"},
      {R"({"event":"X","lsn":null})", "invalid type: null"},
      {R"({"event":"X","table":"a","table":"b"})", "duplicate field `table`"},
      {R"("INSERT")", "struct SyncEvent"},
      {R"(["DELETE","t",{"id":"a"}])", ""},
      {R"(["DELETE","t",null,null,"0/1","s"])", ""},
      {R"([])", "invalid length 0"},
      {R"(["a","b",null,null,"e","f","g"])", "invalid length 7, expected struct SyncEvent with 6 elements"},
  });
}

TEST(WireSyncEvent, ArrayFormFillsFieldsInOrder) {
  // The null in third place and the object in fourth tell row and old_row apart, which a swapped
  // order would fail.
  auto e = from_str<SyncEvent>(R"(["DELETE","t",null,{"id":"a"},"0/1","s"])");
  ASSERT_TRUE(e.ok()) << e.error();
  EXPECT_EQ(*e, (SyncEvent{"DELETE", "t", std::nullopt, json{{"id", "a"}}, "0/1", "s"}));
}

TEST(WireInfoResponse, TablesAndCounts) {
  // Mixes object and array entries in one list. A null row_count and an absent one both give
  // nullopt.
  auto info = from_str<InfoResponse>(
      R"({"current_lsn":"0/5","tables":[{"name":"a","row_count":3},{"name":"b","row_count":null},["c",7],{"name":"d"}]})");
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ(*info, (InfoResponse{"0/5", {{"a", 3}, {"b", std::nullopt}, {"c", 7}, {"d", std::nullopt}}}));

  // An empty table list is accepted but an absent one is not. Counts must be non-negative
  // integers, and text after the complete value is an error.
  expect_errors<InfoResponse>({
      {R"({"tables":[]})", "missing field `current_lsn`"},
      {R"({"current_lsn":"0/5"})", "missing field `tables`"},
      {R"({"current_lsn":"0/5","tables":[{"name":"a","row_count":-1}]})", "invalid value: integer `-1`"},
      {R"({"current_lsn":"0/5","tables":[{"name":"a","row_count":1.5}]})", "floating point"},
      {R"({"current_lsn":"0/5","tables":[{"row_count":1}]})", "missing field `name`"},
      {R"({"current_lsn":"0/5","tables":["a"]})", "struct TableMeta"},
      {R"({"current_lsn":"0/5","tables":[]} x)", "trailing"},
      {R"(["0/5",[]])", ""},
  });
}

TEST(WireTablePage, DefaultsAndStrictness) {
  auto empty = from_str<TablePage>("{}");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, (TablePage{{}, false, ""}));

  auto page = from_str<TablePage>(R"({"rows":[{"id":"a"}],"has_more":true,"next_cursor":"c2"})");
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(*page, (TablePage{{json{{"id", "a"}}}, true, "c2"}));

  // Defaults apply to a missing key, not to an explicit null. One bad element in rows fails the
  // whole page.
  expect_errors<TablePage>({
      {R"({"next_cursor":null})", "invalid type: null"},
      {R"({"has_more":null})", "invalid type: null"},
      {R"({"rows":[{"id":"a"},[1]]})", "invalid type: sequence"},
      {R"({"rows":null})", "invalid type: null"},
      {R"([[{"id":"a"}],false])", ""},
  });
}

TEST(WireDeltaPage, DefaultsRangesAndNestedFailures) {
  auto empty = from_str<DeltaPage>("{}");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, (DeltaPage{{}, false, 0}));

  // The lowest 64-bit value is a case of its own: its magnitude, 9223372036854775808, does not fit
  // a signed 64-bit integer, as the first row below shows.
  auto neg = from_str<DeltaPage>(R"({"next_after_id":-9223372036854775808})");
  ASSERT_TRUE(neg.ok());
  EXPECT_EQ(neg->next_after_id, INT64_MIN);

  // 1.0 is refused although it is whole. An event without its required field fails the page
  // instead of being skipped.
  expect_errors<DeltaPage>({
      {R"({"next_after_id":9223372036854775808})", "invalid value"},
      {R"({"next_after_id":1.0})", "floating point"},
      {R"({"events":[{"event":"A"},{"table":"t"}]})", "missing field `event`"},
      {R"({"events":[{"event":"A"}],"has_more":true,"next_after_id":42})", ""},
      {R"([[],true,3])", ""},
  });
}

TEST(WirePushResponse, ResultsAndErrors) {
  auto r = from_str<PushResponse>(
      R"({"results":[{"index":0,"ok":true},{"index":1,"ok":false,"error":{"code":"conflict","server_row":{"id":"a"},"conflict_fields":["n"]}},{"index":2,"ok":false,"error":{"code":"x","server_row":null}}]})");
  ASSERT_TRUE(r.ok()) << r.error();
  // Must stop the test on a wrong size, because the lines below index up to 2.
  ASSERT_EQ(r->results.size(), 3u);
  EXPECT_EQ(r->results[0], (PushResult{0, true, std::nullopt}));
  EXPECT_EQ(r->results[1], (PushResult{1, false, PushError{"conflict", json{{"id", "a"}}, {"n"}}}));
  EXPECT_EQ(r->results[2], (PushResult{2, false, PushError{"x", std::nullopt, {}}}));
  EXPECT_EQ(from_str<PushResponse>("{}").value(), PushResponse{});

  // A null conflict_fields is refused, unlike the null server_row accepted above.
  expect_errors<PushResponse>({
      {R"({"results":[{"index":0,"ok":false,"error":{"code":"c","conflict_fields":null}}]})", "invalid type: null"},
      {R"({"results":[{"index":0}]})", "missing field `ok`"},
      {R"({"results":[{"ok":true}]})", "missing field `index`"},
      {R"({"results":[{"index":-1,"ok":true}]})", "invalid value: integer `-1`"},
      {R"({"results":[{"index":0,"ok":false,"error":{}}]})", "missing field `code`"},
      {R"({"results":[[0,false,["conflict",{"id":"a"}]]]})", ""},
      {R"({"results":[[0]]})", "invalid length 1"},
  });
}

TEST(WireServerMsg, TypeLsnAndEvent) {
  auto m = from_str<realtime::ServerMsg>(R"({"type":"change","event":{"event":"DELETE","table":"t"},"extra":[]})");
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->type, "change");
  EXPECT_EQ(m->lsn, "");
  ASSERT_TRUE(m->event.has_value());
  EXPECT_EQ(m->event->table, "t");
  // A null event is the same as none.
  EXPECT_FALSE(from_str<realtime::ServerMsg>(R"({"type":"hello","event":null})").value().event.has_value());

  expect_errors<realtime::ServerMsg>({
      {R"({"lsn":"0/1"})", "missing field `type`"},
      {R"({"type":"t","event":{"table":"x"}})", "missing field `event`"},
      {R"({"type":"t","type":"u"})", "duplicate field `type`"},
      {R"(["resync_required","0/1"])", ""},
  });
}

TEST(WirePlan, TiersReadStrictly) {
  // A tier may be a plain name or an object with that name as key and null as value. The absent
  // topup becomes false.
  auto p = from_str<bootstrap::Plan>(
      R"({"lsn":"0/9","tables":[{"name":"a","tier":"core","rows":3},{"name":"b","tier":{"catalog":null}},["c","history",null]]})");
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(*p, (bootstrap::Plan{"0/9",
                                 {{"a", Tier::Core, 3}, {"b", Tier::Catalog, std::nullopt}, {"c", Tier::History, std::nullopt}},
                                 false}));

  // Tier names are case-sensitive, and the object form refuses any content but null, here 1.
  expect_errors<bootstrap::Plan>({
      {R"({"lsn":"0/9","tables":[{"name":"a","tier":"Core"}]})",
       "unknown variant `Core`, expected one of `core`, `catalog`, `history`"},
      {R"({"lsn":"0/9","tables":[{"name":"a","tier":{"catalog":1}}]})", "invalid type"},
      {R"({"lsn":"0/9","tables":[{"name":"a"}]})", "missing field `tier`"},
      {R"({"lsn":"0/9","tables":[],"topup":null})", "invalid type: null"},
      {R"({"tables":[]})", "missing field `lsn`"},
  });
}

TEST(WirePlan, WriterKeyOrderAndRoundTrip) {
  bootstrap::Plan plan{"0/9", {{"items", Tier::Core, 12}, {"history", Tier::History, std::nullopt}}, true};
  const std::string text = plan.to_text();
  // Compared as text because key order matters: tier comes before rows, where sorted keys would
  // reverse them. An unknown count is written as null, not left out.
  EXPECT_EQ(text,
            R"({"lsn":"0/9","tables":[{"name":"items","tier":"core","rows":12},)"
            R"({"name":"history","tier":"history","rows":null}],"topup":true})");
  EXPECT_EQ(from_str<bootstrap::Plan>(text).value(), plan);
}

TEST(WirePlan, TablesUpToATier) {
  // Tiers accumulate from Core through Catalog to History, and the result keeps plan order: up to
  // Catalog gives a, b, c, not a, c, b.
  bootstrap::Plan plan{"0/1",
                       {{"a", Tier::Core, 1}, {"b", Tier::Catalog, 1}, {"c", Tier::Core, 1}, {"d", Tier::History, 1}},
                       false};
  EXPECT_EQ(plan.tables_up_to(Tier::Core), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(plan.tables_up_to(Tier::Catalog), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(plan.tables_up_to(Tier::History), (std::vector<std::string>{"a", "b", "c", "d"}));
}

// Fills the row by position, so the values must follow the field order of OutboxRow. The record id
// derives from the number: 4 gives "p4".
outbox::OutboxRow outbox_row(std::int64_t id, const char* op, std::string payload, std::optional<std::string> base,
                             std::optional<std::string> turn) {
  return {id, "products", op, "p" + std::to_string(id), std::move(payload), std::nullopt, std::move(base), 0,
          std::move(turn), "2024-05-01T10:00:00.000Z"};
}

TEST(WirePush, MutationsFromOutboxRows) {
  auto with_known = outbox_row(4, "delete", "{}", "{}", "t1");
  with_known.known_updated_at = "2024-04-01T00:00:00.000Z";
  // Row 1 has no turn, so its mutation carries neither turn_id nor made_at. Row 2 holds unparsable
  // payload and base, which are left out while the mutation is still produced. Row 3 turns "merge"
  // into "upsert" and passes its array through. Row 4 is a delete, sent by id without its payload
  // or base.
  const std::vector<outbox::OutboxRow> rows = {
      outbox_row(1, "upsert", R"({"id":"p1","name":"A"})", R"({"name":"B"})", std::nullopt),
      outbox_row(2, "upsert", "not json", "also not json", "t1"),
      outbox_row(3, "merge", "[1]", std::nullopt, std::nullopt),
      with_known,
  };
  std::vector<std::string> texts;
  for (const auto& m : PushMutation::from_outbox(rows)) texts.push_back(platform::json::dump_compact(m.to_json()));
  EXPECT_EQ(texts, (std::vector<std::string>{
                       R"({"base":{"name":"B"},"operation":"upsert","row":{"id":"p1","name":"A"},"table":"products"})",
                       R"({"made_at":"2024-05-01T10:00:00.000Z","operation":"upsert","table":"products","turn_id":"t1"})",
                       R"({"operation":"upsert","row":[1],"table":"products"})",
                       R"({"id":"p4","known_updated_at":"2024-04-01T00:00:00.000Z","made_at":"2024-05-01T10:00:00.000Z",)"
                       R"("operation":"delete","table":"products","turn_id":"t1"})",
                   }));
  // Rows without a turn are skipped and repeats are kept: rows 2 and 4 both give "t1".
  EXPECT_EQ(batch_turn_ids(rows), (std::vector<std::string>{"t1", "t1"}));
  EXPECT_EQ(batch_id_texts(rows), (std::vector<std::string>{"1", "2", "3", "4"}));
}

TEST(WirePush, BodyHasTurnsOnlyWhenThereAreAny) {
  auto muts = PushMutation::from_outbox({outbox_row(1, "delete", "{}", std::nullopt, std::nullopt)});
  // With no turns the key is absent, not an empty array.
  EXPECT_EQ(platform::json::dump_compact(push_body(muts, {})),
            R"({"mutations":[{"id":"p1","operation":"delete","table":"products"}]})");
  EXPECT_EQ(platform::json::dump_compact(push_body(muts, {{"t1", "u1", "2024-05-01T09:00:00.000Z"}})),
            R"({"mutations":[{"id":"p1","operation":"delete","table":"products"}],)"
            R"("turns":[{"id":"t1","seller_id":"u1","started_at":"2024-05-01T09:00:00.000Z"}]})");
}

}  // namespace
}  // namespace kavdron_sync_core
