/*
 * Tests the render, standing and add endpoints. Each test serialises a JSON body, passes it to
 * handle_render, handle_standing or handle_add with the fixture's library, and checks the reply or
 * the refusal. The helpers unwrap the Handled variant into its Json or its ServiceError. When the
 * other alternative comes back they record a non-fatal failure and return an empty value, so the
 * remaining checks of a test still run. Tests that add or trash works do so through fixture_
 * before calling a handler, and later calls see those changes.
 */
#include <set>

#include "endpoints_fixture.hpp"
#include "service_test_support.hpp"
#include "vesk/cite/curation/identity.hpp"
#include "vesk/cite/store/id.hpp"
#include "vesk/service/add.hpp"
#include "vesk/service/messages.hpp"
#include "vesk/service/render.hpp"
#include "vesk/service/standing.hpp"
#include "vesk/service/status.hpp"

namespace vesk::service {
namespace {

using testing::person;
using testing::work_fields;

// The render, standing and add endpoints on the fixture of the read endpoints.
class DocumentEndpointsTest : public testing::EndpointsFixture {
 protected:
  // The streamed message is evaluated only when the expectation fails, which is exactly when the
  // variant holds a ServiceError, so this std::get cannot throw. A refusal yields a default Json,
  // which callers can still index.
  static Json Reply(const Handled& handled) {
    EXPECT_TRUE(std::holds_alternative<Json>(handled)) << std::get<ServiceError>(handled).message;
    return std::holds_alternative<Json>(handled) ? std::get<Json>(handled) : Json();
  }
  // Mirror of Reply: returns the refusal, or a default ServiceError after recording that a reply
  // came back instead.
  static ServiceError Refusal(const Handled& handled) {
    EXPECT_TRUE(std::holds_alternative<ServiceError>(handled));
    return std::holds_alternative<ServiceError>(handled) ? std::get<ServiceError>(handled)
                                                         : ServiceError{};
  }
  // The handlers take the request body as text, so the Json is dumped first, as a client would
  // send it.
  Json Render(const Json& body) { return Reply(handle_render(library_, body.dump())); }
  Json Standing(const Json& items) {
    // Wraps the items under "items" and keeps only the reply's "works" array, one entry per item
    // sent.
    return Reply(handle_standing(library_, Json{{"items", items}}.dump()))["works"];
  }
  Json Add(const Json& items) { return Reply(handle_add(library_, Json{{"items", items}}.dump())); }
  // Counts live works through the status endpoint, so a test can measure how many works an add
  // made live.
  int LiveWorks() { return Reply(handle_status(library_))["works"].get<int>(); }

  // A work with one author given only a family name, plus any extra CSL fields in more.
  static Json Record(const std::string& family, int year, const std::string& title,
                     Json::object_t more = {}) {
    return work_fields(Json::array({person(family)}), year, title, std::move(more));
  }
  // The DOI key of an item as the library derives and stores it.
  static Key DoiKey(const std::string& doi) {
    // Relies on identity_keys giving at least one key for a record that holds only a DOI, and
    // takes the first.
    return cite::identity_keys(Json::object_t{{"DOI", doi}}).front();
  }

  // A body with no way to be read: a bad one is refused before the library is opened.
  ServiceLibrary broken_{[] { return Result<cite::Library>(CiteError::message("broken")); }};
};

// The style is looked up only once some group has a found work. Until then an unknown style such
// as "nope" is accepted.
TEST_F(DocumentEndpointsTest, RenderWithNothingToFindLooksUpNoStyle) {
  // The exact text also pins that every list is present and empty, and that noteStyle is false,
  // when there are no groups.
  EXPECT_EQ(
      write_lossy_json(Render({{"groups", Json::array()}, {"style", "apa"}})),
      R"({"bibliography":[],"citations":[],"citationsHtml":[],"missing":[],"noteStyle":false})");
  // A group with no ids still takes a slot in citations, as null.
  const Json empty_group = Render({{"groups", {Json::array()}}, {"style", "nope"}});
  EXPECT_EQ(empty_group["citations"], Json::array({nullptr}));
  EXPECT_EQ(empty_group["citationsHtml"], Json::array({nullptr}));
  // One group holding one unknown id: its citation is null and the id is reported in missing.
  const Json unknown = Render({{"groups", {{"nothing"}}}, {"style", "nope"}});
  EXPECT_EQ(unknown["citations"], Json::array({nullptr}));
  EXPECT_EQ(unknown["missing"], Json::array({"nothing"}));
  // With a work found, the style matters.
  const ServiceError refused =
      Refusal(handle_render(library_, Json{{"groups", {{smith2020_}}}, {"style", "nope"}}.dump()));
  // A bad style is a request error, not an unavailable library.
  EXPECT_EQ(refused, (ServiceError{false, "No citation style \"nope\""}));
}

// Each group gets one citation, in group order. Repeats and both ids of the merged pair render,
// but the bibliography lists each work once.
TEST_F(DocumentEndpointsTest, RenderCitesLibraryWorksOnceEach) {
  // Cited twice, and the merged pair under both of its ids.
  const Json reply = Render({{"groups", {{smith2020_}, {smith2020_}, {folded_}, {kept_}}},
                             {"style", "apa"},
                             {"items", {{smith2020_, Record("Other", 1900, "Not this")}}}});
  // Asserted so the indexing below stays in range.
  ASSERT_EQ(reply["citations"].size(), 4u);
  ASSERT_EQ(reply["citationsHtml"].size(), 4u);
  // The library's record wins over the document's.
  EXPECT_EQ(reply["citations"][0], "(Smith, 2020)");
  // The repeated group is cited again, not dropped.
  EXPECT_EQ(reply["citations"][1], "(Smith, 2020)");
  EXPECT_EQ(reply["citations"][2], "(Brown, 2018)");
  // folded_ resolves to the survivor kept_, so it renders as the same Brown 2018 work.
  EXPECT_EQ(reply["citations"][3], "(Brown, 2018)");
  EXPECT_EQ(reply["missing"], Json::array());
  EXPECT_EQ(reply["noteStyle"], false);
  // Two entries: Smith 2020, and the merged pair under one id.
  ASSERT_EQ(reply["bibliography"].size(), 2u);
  // at() throws for any id other than these two, which the test reports as a failure.
  const std::map<std::string, std::string> family = {{smith2020_, "Smith"}, {kept_, "Brown"}};
  std::set<std::string> ids;
  for (const Json& entry : reply["bibliography"]) {
    ids.insert(entry["id"]);
    EXPECT_EQ(entry.size(), 3u);  // html, id, text
    // The entry's text beginning with the family name ties each bibliography entry to the work its
    // id names.
    EXPECT_TRUE(entry["text"].get<std::string>().starts_with(family.at(entry["id"]))) << entry;
  }
  // The merged pair is listed under kept_, never under folded_.
  EXPECT_EQ(ids, (std::set<std::string>{smith2020_, kept_}));
}

// A work the library cannot give is taken from the document's items when the document carries a
// record for it. It is still reported in missing.
TEST_F(DocumentEndpointsTest, RenderTakesWhatTheLibraryLacksFromTheDocument) {
  const Json reply = Render(
      {{"groups", {{"nothing"}, {smith2019_}, {"nothing"}, {trashed_}, {"nothing", smith2019_}}},
       {"style", "apa"},
       {"items", {{trashed_, Record("Doe", 2001, "Kept by the document")}}}});
  ASSERT_EQ(reply["citations"].size(), 5u);
  EXPECT_EQ(reply["citations"][0], nullptr);
  EXPECT_EQ(reply["citationsHtml"][0], nullptr);
  EXPECT_EQ(reply["citations"][1], "(Smith, 2019)");
  EXPECT_EQ(reply["citations"][2], nullptr);
  // The trashed work is missing, yet rendered from the record the document carries.
  EXPECT_EQ(reply["citations"][3], "(Doe, 2001)");
  // One work found nowhere leaves its whole group out.
  EXPECT_EQ(reply["citations"][4], nullptr);
  // "nothing" occurs in three groups but is listed once, in the order first seen. trashed_ is
  // listed although it was rendered.
  EXPECT_EQ(reply["missing"], Json::array({"nothing", trashed_}));
  // Smith 2019 and the document's Doe record. Unknown ids add no entry.
  EXPECT_EQ(reply["bibliography"].size(), 2u);

  // Without the record, the trashed work's group is null.
  EXPECT_EQ(Render({{"groups", {{trashed_}}}, {"style", "apa"}})["citations"],
            Json::array({nullptr}));
}

// A cite may be an object with an id, a locator and an optional prefix and suffix, instead of a
// bare id.
TEST_F(DocumentEndpointsTest, RenderPlacesALocator) {
  const Json reply = Render({{"groups",
                              {{{{"id", smith2020_}, {"locator", "12"}}},
                               {{{"id", smith2020_}, {"locator", " "}, {"prefix", ""}}}}},
                             {"style", "apa"}});
  // In apa, locator "12" is placed as "p. 12".
  EXPECT_EQ(reply["citations"][0], "(Smith, 2020, p. 12)");
  // Blank locator, prefix and suffix: a plain cite.
  EXPECT_EQ(reply["citations"][1], "(Smith, 2020)");
}

// A document follows the render's flag into footnotes and back, and the style
// dialog offers what the style list says; the two must not disagree.
TEST_F(DocumentEndpointsTest, RenderSaysNotesForTheStylesTheListCallsNoteStyles) {
  // The style list needs no library. Each listed style is rendered once, so every entry the list
  // offers must be accepted by render.
  const Json styles = handle_styles()["styles"];
  ASSERT_FALSE(styles.empty());
  for (const Json& style : styles) {
    const Json reply = Render({{"groups", {{smith2020_}}}, {"style", style["id"]}});
    EXPECT_EQ(reply["noteStyle"], style["note"]) << style["id"];
    // Every listed style must produce a string citation for a found work.
    EXPECT_TRUE(reply["citations"][0].is_string()) << style["id"];
  }
}

// Zotero and Mendeley name a document's style by the style repository's address.
TEST_F(DocumentEndpointsTest, RenderTakesThePeersNameOfATableStyle) {
  // "chicago-notes" is the service's own id. Both names below must give a reply identical in every
  // field.
  const Json ours = Render({{"groups", {{smith2020_}}}, {"style", "chicago-notes"}});
  for (std::string_view named :
       {"chicago-note-bibliography", "http://www.zotero.org/styles/chicago-note-bibliography"}) {
    const Json reply = Render({{"groups", {{smith2020_}}}, {"style", named}});
    EXPECT_EQ(reply, ours) << named;
  }
  EXPECT_EQ(ours["noteStyle"], true);
  // The address prefix alone is not enough. An unknown name under it is refused, quoted exactly as
  // sent.
  const ServiceError refused = Refusal(handle_render(
      library_,
      Json{{"groups", {{smith2020_}}}, {"style", "http://www.zotero.org/styles/nope"}}.dump()));
  EXPECT_EQ(refused.message, "No citation style \"http://www.zotero.org/styles/nope\"");
}

// broken_'s opener always fails. A malformed body must be refused as unreadable, while a
// well-formed one reaches the opener and gets its error. This shows the body is parsed first.
TEST_F(DocumentEndpointsTest, BodiesAreReadBeforeTheLibraryIsOpened) {
  struct Case {
    // All three handlers share this signature, so one loop can drive them.
    Handled (*handle)(ServiceLibrary&, std::string_view);
    std::string bad;
    std::string good;
  };
  // Each bad body is valid JSON that still fails: render lacks a style, standing lacks items, and
  // add's item lacks its csl.
  for (const Case& c : std::vector<Case>{
           {handle_render, R"({"groups": []})", R"({"groups": [], "style": "apa"})"},
           {handle_standing, "{}", R"({"items": []})"},
           {handle_add, R"({"items": [{"id": "A"}]})", R"({"items": []})"},
       }) {
    const ServiceError bad = Refusal(c.handle(broken_, c.bad));
    EXPECT_FALSE(bad.unavailable) << c.bad;
    EXPECT_TRUE(bad.message.starts_with("The request could not be read: ")) << bad.message;
    // Passed the parse, each good body fails only at opening, with the opener's message after the
    // fixed prefix.
    EXPECT_EQ(Refusal(c.handle(broken_, c.good)),
              (ServiceError{true, "The VeskCite library cannot be opened: broken"}))
        << c.good;
  }
}

// Sets up DOI holders: a live and a trashed work sharing 10.9/t, a DOI held only by a trashed
// work, and two unmerged live works sharing 10.9/twin.
TEST_F(DocumentEndpointsTest, StandingOfEachItemInTheLibrary) {
  const std::string doi_holder = fixture_.add(Record("Ash", 2001, "Live", {{"DOI", "10.9/t"}}));
  const std::string trashed_doi = fixture_.add(Record("Ash", 2001, "Trashed", {{"DOI", "10.9/t"}}));
  fixture_.trash(trashed_doi);
  const std::string gone = fixture_.add(Record("Oak", 2002, "Only", {{"DOI", "10.9/gone"}}));
  fixture_.trash(gone);
  std::string twin_a = fixture_.add(Record("Twin", 2003, "A", {{"DOI", "10.9/twin"}}));
  std::string twin_b = fixture_.add(Record("Twin", 2003, "B", {{"DOI", "10.9/twin"}}));
  // For two live unmerged works sharing a DOI, the expected libraryId is the larger id. This
  // differs from the merged pair, whose survivor is the smaller.
  const std::string greater = std::max(twin_a, twin_b);

  // keys are included only when given, so cases cover items with and without them.
  auto item = [](const std::string& id, Json csl, Json keys = nullptr) {
    Json item = {{"id", id}, {"csl", std::move(csl)}};
    if (!keys.is_null()) item["keys"] = std::move(keys);
    return item;
  };
  // Sends a Key as an object with its kind and value.
  auto key = [](const Key& k) { return Json{{"kind", k.kind}, {"value", k.value}}; };
  // An id the library does not hold, so the service must match the item by its keys or record.
  const std::string foreign = "http://zotero.org/users/1/items/ABCD";
  struct Case {
    Json item;
    Json library_id;
    std::string standing;
  };
  for (const Case& c : std::vector<Case>{
           // Its own id decides, whatever its keys say.
           {item(smith2019_, Json::object(), Json::array({key(DoiKey("10.9/t"))})), nullptr,
            "library"},
           {item(folded_, Json::object()), nullptr, "library"},
           {item(trashed_doi, {{"DOI", "10.9/t"}}), nullptr, "deleted"},
           // Another program's id: the keys it carries, then those its record gives.
           {item(foreign, {{"DOI", "10.9/t"}}), doi_holder, "same"},
           {item(foreign, Json::object(), Json::array({key(DoiKey("10.9/t"))})), doi_holder,
            "same"},
           {item(foreign, {{"DOI", "10.1000/same"}}, Json::array({key(DoiKey("10.9/t"))})),
            doi_holder, "same"},
           {item(foreign, {{"DOI", "10.1000/same"}}), kept_, "same"},  // the survivor
           {item(foreign, {{"DOI", "10.9/twin"}}), greater, "same"},
           {item(foreign, {{"DOI", "10.9/gone"}}), nullptr, "missing"},
           {item(foreign, Json::object()), nullptr, "missing"},
           {item("01ARZ3NDEKTSV4RRFFQ69G5FAV", {{"DOI", "10.9/none"}}), nullptr, "missing"},
       }) {
    // Sends every item twice to check that repeats are not collapsed.
    const Json works = Standing(Json::array({c.item, c.item}));
    ASSERT_EQ(works.size(), 2u);
    EXPECT_EQ(works[0], works[1]);  // a repeat is answered again
    EXPECT_EQ(works[0],
              (Json{{"id", c.item["id"]}, {"libraryId", c.library_id}, {"standing", c.standing}}))
        << c.item;
  }
  // An empty item list gives an empty works list.
  EXPECT_EQ(write_lossy_json(Reply(handle_standing(library_, R"({"items": []})"))),
            R"({"works":[]})");
}

// Foreign ids get freshly minted ids. A well-formed id the library lacks is added under itself, a
// trashed id is restored, and a live one is left alone.
TEST_F(DocumentEndpointsTest, AddMintsIdsForWorksFromElsewhere) {
  const std::string uri = "http://zotero.org/users/1/items/ABCD";
  // A valid ULID that the library does not hold. Lower-casing it below makes an id the service
  // treats as foreign.
  const std::string lower = cite::mint_ulid(testing::kNow).value();
  std::string lower_case = lower;
  // tolower needs a value representable as unsigned char, hence the cast.
  for (char& c : lower_case) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string unheld = "01ARZ3NDEKTSV4RRFFQ69G5FAV";
  const int before = LiveWorks();
  const Json reply = Add(Json::array({
      {{"id", uri}, {"csl", Record("Zed", 2010, "From Zotero")}},
      {{"id", uri}, {"csl", Record("Zed", 2011, "Same id, another work")}},
      {{"id", lower_case}, {"csl", Record("Low", 2012, "Lower case")}},
      {{"id", unheld}, {"csl", Record("Other", 2013, "Another library's")}},
      {{"id", trashed_}, {"csl", Record("Smith", 2020, "Gone")}},
      {{"id", smith2019_}, {"csl", Record("Smith", 2019, "Already here")}},
  }));
  // Three mints: uri twice and the lower-case id. The ULID-shaped id is kept as sent.
  ASSERT_EQ(reply["minted"].size(), 3u);
  std::vector<std::string> minted;
  for (const Json& m : reply["minted"]) minted.push_back(m["id"]);
  EXPECT_EQ(reply["minted"][0]["from"], uri);
  EXPECT_EQ(reply["minted"][1]["from"], uri);
  EXPECT_EQ(reply["minted"][2]["from"], lower_case);
  for (const std::string& id : minted) {
    EXPECT_TRUE(cite::is_ulid(id)) << id;
    // One time for the whole request.
    EXPECT_EQ(id.substr(0, 10), minted[0].substr(0, 10));
  }
  // The same foreign id sent twice makes two distinct works.
  EXPECT_NE(minted[0], minted[1]);
  // Added ids keep request order, with minted ids in place of the foreign ones. smith2019_ is
  // absent because it was already live.
  EXPECT_EQ(reply["added"], Json::array({minted[0], minted[1], minted[2], unheld}));
  EXPECT_EQ(reply["restored"], Json::array({trashed_}));
  EXPECT_EQ(reply["refused"], Json::array());
  // Five more live works: three minted, unheld, and the restored trashed_.
  EXPECT_EQ(LiveWorks(), before + 5);

  // The new works are the library's now: standing says so, and adding again changes nothing.
  EXPECT_EQ(Standing(Json::array({{{"id", minted[0]}, {"csl", Json::object()}}}))[0]["standing"],
            "library");
  // Sending a held id again, even with an empty record, adds, mints, restores and refuses nothing.
  EXPECT_EQ(write_lossy_json(Add(Json::array({{{"id", unheld}, {"csl", Json::object()}}}))),
            R"({"added":[],"minted":[],"refused":[],"restored":[]})");
  EXPECT_EQ(write_lossy_json(Add(Json::array())),
            R"({"added":[],"minted":[],"refused":[],"restored":[]})");
}

}  // namespace
}  // namespace vesk::service
