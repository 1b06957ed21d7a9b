// Identity keys, DOIs and the folded text that keys are made of.
#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "commands/maintainer/maintainer.hpp"
#include "vesk/cite/curation/doi.hpp"
#include "vesk/cite/curation/identity.hpp"

namespace vesk::app::maintainer {
namespace {

// A file that is not JSON fails in the command; one that is, but is no object,
// is the wrong argument.
std::optional<std::string> check_one_object(const Json& input) {
  auto item = read_json(input["text"].get_ref<const std::string&>());
  if (item && !item->is_object()) return "the file holds no single CSL-JSON object";
  return std::nullopt;
}

Result<OrderedJson> identity_keys(App&, const Json& args) {
  auto item = read_json(input_text(args, "item"));
  if (!item) return item.error();
  return reply_value(cite::keys_to_json(cite::identity_keys(item->get_ref<Json::object_t&>())));
}

Result<OrderedJson> fold_text(App&, const Json& args) {
  return OrderedJson(cite::fold_text(text_arg(args, "text")));
}

Result<OrderedJson> refresh_keys(App& app, const Json& args) {
  auto library = open_dir(args);
  if (!library) return library.error();
  return value_or_failure(cite::refresh_keys(*library, app.now()));
}

Result<OrderedJson> work_keys(App&, const Json& args) {
  auto state = load_dir(args);
  if (!state) return state.error();
  // The index is a hash map; the rows go out in (kind, value) order.
  std::vector<std::tuple<std::string, std::string, std::string>> rows;
  for (const auto& [kind_value, work] : cite::work_keys(*state)) {
    rows.emplace_back(kind_value.first, kind_value.second, work);
  }
  std::sort(rows.begin(), rows.end());
  OrderedJson out = OrderedJson::array();
  for (const auto& [kind, value, work] : rows) out.push_back({kind, value, work});
  return out;
}

Result<OrderedJson> normalise_doi(App&, const Json& args) {
  return text_or_null_reply(cite::normalise_doi(text_arg(args, "text")));
}

Result<OrderedJson> is_preprint_doi(App&, const Json& args) {
  return OrderedJson(cite::is_preprint_doi(text_arg(args, "text")));
}

}  // namespace

void add_identity_commands(CommandTable& table) {
  table.add({"identity-keys",
             "identity-keys FILE.json",
             {input("item").checked(&check_one_object)},
             &identity_keys});
  table.add({"fold-text", "fold-text TEXT", {text("text")}, &fold_text});
  table.add({"refresh-keys", "refresh-keys DIR", {text("dir")}, &refresh_keys});
  table.add({"work-keys", "work-keys DIR", {text("dir")}, &work_keys});
  table.add({"normalise-doi", "normalise-doi TEXT", {text("text")}, &normalise_doi});
  table.add({"is-preprint-doi", "is-preprint-doi TEXT", {text("text")}, &is_preprint_doi});
}

}  // namespace vesk::app::maintainer
