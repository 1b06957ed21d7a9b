#include "vesk/service/request_records.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>

namespace vesk::service {
namespace {

// A JSON value as the body spells it: members in their order, repeats kept,
// and where each value (and each member name) ends, so that a fault found
// after parsing can still say where it is.
struct Node;
struct Member {
  std::string name;
  std::size_t name_end = 0;
  std::unique_ptr<Node> value;
};
struct Node {
  Json scalar;  // null, boolean, number or string
  bool is_array = false;
  bool is_object = false;
  std::vector<Node> elements;
  std::vector<Member> members;
  std::size_t end = 0;  // the byte after the value
};

// The input of nlohmann's parser, counting how many bytes the parser has taken.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* at, const char* begin, std::size_t* taken)
      : at_(at), begin_(begin), taken_(taken) {}

  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    ++at_;
    *taken_ = static_cast<std::size_t>(at_ - begin_);
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return at_ == other.at_; }

 private:
  const char* at_;
  const char* begin_;
  std::size_t* taken_;
};

std::string at_place(std::string description, std::string_view text, std::size_t end) {
  end = std::min(end, text.size());
  const std::size_t line = 1 + std::count(text.begin(), text.begin() + end, '\n');
  const std::size_t last_break = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
  const std::size_t column = last_break == std::string_view::npos ? end : end - last_break - 1;
  return description + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// nlohmann's id of "number overflow".
constexpr int kNumberOverflow = 406;

bool is_number_byte(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Builds the Node tree. The parser has read one byte past a number (unless
// the text ended), and exactly to the end of every other token.
class TreeBuilder {
 public:
  TreeBuilder(std::string_view text, const std::size_t* taken, Node& root)
      : text_(text), taken_(taken), root_(root) {}

  bool null() { return scalar(nullptr); }
  bool boolean(bool v) { return scalar(v); }
  bool number_integer(Json::number_integer_t v) { return number(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return number(v); }
  bool number_float(Json::number_float_t v, const std::string&) { return number(v); }
  bool string(std::string& v) { return scalar(std::move(v)); }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) {
    Node* node = open();
    if (!node) return false;
    node->is_object = true;
    return true;
  }
  bool key(std::string& name) {
    Node& object = *stack_.back();
    object.members.push_back({std::move(name), *taken_, std::make_unique<Node>()});
    pending_ = object.members.back().value.get();
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) {
    Node* node = open();
    if (!node) return false;
    node->is_array = true;
    return true;
  }
  bool end_array() { return close(); }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& e) {
    fault_ = parse_error_text(e);
    // The parser places its syntax faults, but not a number too large to
    // hold; that one is placed at the number's end, as every other fault is.
    if (e.id == kNumberOverflow) {
      std::size_t end = std::min(*taken_, text_.size());
      if (end > 0 && !is_number_byte(text_[end - 1])) --end;
      fault_ = at_place(std::move(fault_), text_, end);
    }
    return false;
  }

  // The sentence of the fault that stopped the parse.
  std::string fault() const { return fault_.empty() ? "the body is no JSON value" : fault_; }

 private:
  // The node the next value goes into: the root, an array's new element or
  // the member whose name was just read.
  Node* place() {
    if (stack_.empty()) return &root_;
    Node& parent = *stack_.back();
    if (parent.is_array) return &parent.elements.emplace_back();
    Node* member = pending_;
    pending_ = nullptr;
    return member;
  }
  Node* open() {
    if (static_cast<int>(stack_.size()) >= kMaxBodyDepth) {
      fault_ =
          at_place("nesting deeper than " + std::to_string(kMaxBodyDepth) + " arrays and objects",
                   text_, *taken_);
      return nullptr;
    }
    Node* node = place();
    stack_.push_back(node);
    return node;
  }
  bool close() {
    stack_.back()->end = *taken_;
    stack_.pop_back();
    return true;
  }
  bool scalar(Json value) {
    Node* node = place();
    node->scalar = std::move(value);
    node->end = *taken_;
    return true;
  }
  bool number(Json value) {
    Node* node = place();
    node->scalar = std::move(value);
    std::size_t end = *taken_;
    if (end > 0 && !is_number_byte(text_[end - 1])) --end;
    node->end = end;
    return true;
  }

  std::string_view text_;
  const std::size_t* taken_;
  Node& root_;
  std::vector<Node*> stack_;
  Node* pending_ = nullptr;
  std::string fault_;
};

// A refusal found while fitting the tree to a record.
struct Fault {
  std::string description;
  std::size_t end;
};

// What a value is, as the refusals name it.
std::string found(const Node& node) {
  if (node.is_array) return "sequence";
  if (node.is_object) return "map";
  const Json& v = node.scalar;
  if (v.is_null()) return "null";
  if (v.is_boolean()) return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
  if (v.is_number_float()) return "floating point `" + v.dump() + "`";
  if (v.is_number()) return "integer `" + v.dump() + "`";
  return "string " + json_quote(v.get_ref<const std::string&>());
}

Fault wrong_type(const Node& node, std::string_view expected) {
  return {"invalid type: " + found(node) + ", expected " + std::string(expected), node.end};
}

// The fitting of one record or value, carrying the first fault met.
class Fit {
 public:
  bool failed() const { return fault_.has_value(); }
  const Fault& fault() const { return *fault_; }
  void fail(Fault fault) {
    if (!fault_) fault_ = std::move(fault);
  }

 private:
  std::optional<Fault> fault_;
};

void read_text(const Node& node, std::string& out, Fit& fit) {
  if (node.is_array || node.is_object || !node.scalar.is_string()) {
    return fit.fail(wrong_type(node, "a string"));
  }
  out = node.scalar.get_ref<const std::string&>();
}

void read_u32(const Node& node, std::uint32_t& out, Fit& fit) {
  const Json& v = node.scalar;
  if (node.is_array || node.is_object || !v.is_number() || v.is_number_float()) {
    return fit.fail(wrong_type(node, "an unsigned 32-bit integer"));
  }
  if (v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() < 0) {
    return fit.fail(
        {"invalid value: " + found(node) + ", expected an unsigned 32-bit integer", node.end});
  }
  if (v.get<std::uint64_t>() > UINT32_MAX) {
    return fit.fail(
        {"invalid value: " + found(node) + ", expected an unsigned 32-bit integer", node.end});
  }
  out = v.get<std::uint32_t>();
}

Json to_json(const Node& node) {
  if (node.is_array) {
    Json::array_t array;
    array.reserve(node.elements.size());
    for (const Node& element : node.elements) array.push_back(to_json(element));
    return array;
  }
  if (node.is_object) {
    // A name given twice inside a record's JSON keeps its last value.
    Json::object_t object;
    for (const Member& member : node.members) {
      object.insert_or_assign(member.name, to_json(*member.value));
    }
    return object;
  }
  return node.scalar;
}

void read_object(const Node& node, Json::object_t& out, Fit& fit) {
  if (!node.is_object) return fit.fail(wrong_type(node, "a map"));
  out = to_json(node).get_ref<Json::object_t&>();
}

template <class T, class ReadElement>
void read_list(const Node& node, std::vector<T>& out, Fit& fit, ReadElement read_element) {
  if (!node.is_array) return fit.fail(wrong_type(node, "a sequence"));
  out.reserve(node.elements.size());
  for (const Node& element : node.elements) {
    read_element(element, out.emplace_back(), fit);
    if (fit.failed()) return;
  }
}

// One field of a record: its name, whether it must be there, and how its value is read.
template <class Record>
struct Field {
  std::string_view name;
  bool required;
  void (*read)(const Node&, Record&, Fit&);
};

// Fits `node` to a record of `fields`, as an object or as an array of the
// field values in order. `with_elements` is the record's name and size as
// the length refusals say it ("struct Ask with 1 element").
template <class Record, std::size_t N>
void read_record(const Node& node, Record& out, Fit& fit, std::string_view name,
                 std::string_view with_elements, const std::array<Field<Record>, N>& fields) {
  if (node.is_array) {
    // Element by element, as the fields come, so a wrong first element is
    // named before a missing last one.
    const std::size_t given = node.elements.size();
    for (std::size_t i = 0; i < std::min(given, N); ++i) {
      fields[i].read(node.elements[i], out, fit);
      if (fit.failed()) return;
    }
    const std::size_t required =
        std::count_if(fields.begin(), fields.end(), [](const auto& f) { return f.required; });
    if (given < required || given > N) {
      fit.fail(
          {"invalid length " + std::to_string(given) + ", expected " + std::string(with_elements),
           node.end});
    }
    return;
  }
  if (!node.is_object) return fit.fail(wrong_type(node, name));
  std::array<bool, N> seen{};
  for (const Member& member : node.members) {
    auto field = std::find_if(fields.begin(), fields.end(),
                              [&](const auto& f) { return f.name == member.name; });
    if (field == fields.end()) continue;
    bool& was_seen = seen[field - fields.begin()];
    if (was_seen) {
      return fit.fail({"duplicate field `" + member.name + "`", member.name_end});
    }
    was_seen = true;
    field->read(*member.value, out, fit);
    if (fit.failed()) return;
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (fields[i].required && !seen[i]) {
      return fit.fail({"missing field `" + std::string(fields[i].name) + "`", node.end});
    }
  }
}

void read_key(const Node& node, Key& key, Fit& fit) {
  static constexpr std::array<Field<Key>, 3> kFields = {{
      {"kind", true, [](const Node& n, Key& k, Fit& f) { read_text(n, k.kind, f); }},
      {"value", true, [](const Node& n, Key& k, Fit& f) { read_text(n, k.value, f); }},
      {"keying", false, [](const Node& n, Key& k, Fit& f) { read_u32(n, k.keying, f); }},
  }};
  read_record(node, key, fit, "struct Key", "struct Key with 3 elements", kFields);
}

void read_item(const Node& node, Item& item, Fit& fit) {
  static constexpr std::array<Field<Item>, 3> kFields = {{
      {"id", true, [](const Node& n, Item& i, Fit& f) { read_text(n, i.id, f); }},
      {"csl", true, [](const Node& n, Item& i, Fit& f) { read_object(n, i.csl, f); }},
      {"keys", false, [](const Node& n, Item& i, Fit& f) { read_list(n, i.keys, f, read_key); }},
  }};
  read_record(node, item, fit, "struct Item", "struct Item with 3 elements", kFields);
}

// A Cited is a string or an object that the core reads as a cited work; any
// fault inside is reported as the one sentence, never the inner one.
void read_cited(const Node& node, cite::Cited& cited, Fit& fit) {
  const Fault refused{"data did not match any variant of untagged enum Cited", node.end};
  if (node.is_object) {
    // What the core's reader cannot see in a value: a member given twice, or null.
    std::array<bool, cite::kCitedMembers.size()> seen{};
    for (const Member& member : node.members) {
      auto name = std::find(cite::kCitedMembers.begin(), cite::kCitedMembers.end(), member.name);
      if (name == cite::kCitedMembers.end()) continue;
      const Node& value = *member.value;
      bool& was_seen = seen[name - cite::kCitedMembers.begin()];
      if (was_seen || (!value.is_array && !value.is_object && value.scalar.is_null())) {
        return fit.fail(refused);
      }
      was_seen = true;
    }
  }
  auto read = cite::read_cited(to_json(node));
  if (!read) return fit.fail(refused);
  cited = std::move(*read);
}

void read_group(const Node& node, std::vector<cite::Cited>& group, Fit& fit) {
  read_list(node, group, fit, read_cited);
}

void read_render_items(const Node& node, std::map<std::string, Json::object_t>& items, Fit& fit) {
  if (!node.is_object) return fit.fail(wrong_type(node, "a map"));
  for (const Member& member : node.members) {
    Json::object_t record;
    read_object(*member.value, record, fit);
    if (fit.failed()) return;
    items.insert_or_assign(member.name, std::move(record));
  }
}

// Parses `body` into a tree and fits it with `read`.
template <class Record>
Result<Record> read_body(std::string_view body, void (*read)(const Node&, Record&, Fit&)) {
  // The parser would pass over a byte-order mark; only white space may
  // surround the value.
  if (body.starts_with("\xEF\xBB\xBF")) {
    return CiteError::json(at_place("expected a JSON value, found a byte-order mark", body, 1));
  }
  Node root;
  std::size_t taken = 0;
  TreeBuilder builder(body, &taken, root);
  CountingIterator first(body.data(), body.data(), &taken);
  CountingIterator last(body.data() + body.size(), body.data(), &taken);
  if (!Json::sax_parse(first, last, &builder)) return CiteError::json(builder.fault());
  Record record;
  Fit fit;
  read(root, record, fit);
  if (fit.failed())
    return CiteError::json(at_place(fit.fault().description, body, fit.fault().end));
  return record;
}

}  // namespace

Result<IdsAsk> read_ids_ask(std::string_view body) {
  return read_body<IdsAsk>(body, [](const Node& node, IdsAsk& ask, Fit& fit) {
    static constexpr std::array<Field<IdsAsk>, 1> kFields = {{
        {"ids", true, [](const Node& n, IdsAsk& a, Fit& f) { read_list(n, a.ids, f, read_text); }},
    }};
    read_record(node, ask, fit, "struct Ask", "struct Ask with 1 element", kFields);
  });
}

Result<ItemsAsk> read_items_ask(std::string_view body) {
  return read_body<ItemsAsk>(body, [](const Node& node, ItemsAsk& ask, Fit& fit) {
    static constexpr std::array<Field<ItemsAsk>, 1> kFields = {{
        {"items", true,
         [](const Node& n, ItemsAsk& a, Fit& f) { read_list(n, a.items, f, read_item); }},
    }};
    read_record(node, ask, fit, "struct Ask", "struct Ask with 1 element", kFields);
  });
}

Result<RenderAsk> read_render_ask(std::string_view body) {
  return read_body<RenderAsk>(body, [](const Node& node, RenderAsk& ask, Fit& fit) {
    static constexpr std::array<Field<RenderAsk>, 3> kFields = {{
        {"groups", true,
         [](const Node& n, RenderAsk& a, Fit& f) { read_list(n, a.groups, f, read_group); }},
        {"style", true, [](const Node& n, RenderAsk& a, Fit& f) { read_text(n, a.style, f); }},
        {"items", false,
         [](const Node& n, RenderAsk& a, Fit& f) { read_render_items(n, a.items, f); }},
    }};
    read_record(node, ask, fit, "struct Ask", "struct Ask with 3 elements", kFields);
  });
}

}  // namespace vesk::service
