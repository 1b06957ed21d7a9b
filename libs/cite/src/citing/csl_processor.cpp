#include "vesk/cite/citing/csl_processor.hpp"

#include <jsc/jsc.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "csl_embedded.hpp"
#include "vesk/platform/shared_library.hpp"

// JavaScriptCore's own allocations live as long as the rendering threads,
// which the program never ends; they are not leaks of ours.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() { return "leak:libjavascriptcoregtk\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

namespace vesk::cite {
namespace {

// A context with citeproc loaded costs a noticeable fraction of a second, so
// a few threads each keep one for the program's life (see RenderPool).
constexpr int kMaxRenderThreads = 4;

CiteError processor_error(std::string_view message) {
  return CiteError::message("Cannot format the citations: " + std::string(message));
}

// The JavaScriptCore functions the processor calls, taken from the library
// loaded on first use: each as its prefix and the rest of its name, the rest
// naming the table's member and the whole its symbol.
#define VESK_JSC_FUNCTIONS(X)               \
  X(jsc_, virtual_machine_new)              \
  X(jsc_, context_new_with_virtual_machine) \
  X(jsc_, value_new_function)               \
  X(jsc_, context_set_value)                \
  X(jsc_, context_get_value)                \
  X(jsc_, value_function_call)              \
  X(jsc_, value_is_string)                  \
  X(jsc_, value_to_string)                  \
  X(jsc_, context_evaluate_with_source_uri) \
  X(jsc_, context_get_exception)            \
  X(jsc_, exception_get_message)            \
  X(jsc_, context_clear_exception)          \
  X(jsc_, options_set_boolean)              \
  X(g_, object_unref)                       \
  X(g_, free)                               \
  X(g_, strdup)                             \
  X(g_, strndup)

struct Jsc {
#define VESK_JSC_MEMBER(prefix, name) decltype(&prefix##name) name;
  VESK_JSC_FUNCTIONS(VESK_JSC_MEMBER)
#undef VESK_JSC_MEMBER
};

// The processor's runs are short: the top tier's compilations, on threads of
// their own and heavy on memory, cost more than they win back.
void tune_engine(const Jsc& jsc) { jsc.options_set_boolean("useFTLJIT", FALSE); }

// Loads the library once; later calls answer the same table or failure.
// JavaScriptCore takes options only before its first virtual machine and
// crashes on a later change, so they are set only when the library comes in
// with this call or when the caller knows that no JavaScript has run yet.
Result<const Jsc*> load_jsc(bool no_javascript_yet = false) {
  static const Result<const Jsc*> loaded = [no_javascript_yet]() -> Result<const Jsc*> {
    const bool first_user =
        no_javascript_yet || !platform::SharedLibrary::is_loaded(VESK_JSC_LIBRARY);
    static platform::SharedLibrary library;
    if (auto failure = platform::SharedLibrary::open(VESK_JSC_LIBRARY, library)) {
      return processor_error("JavaScriptCore cannot be loaded: " + *failure);
    }
    static Jsc jsc;
    bool complete = true;
    auto find = [&](auto& function, const char* name) {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(library.find(name));
      if (function == nullptr) complete = false;
    };
#define VESK_JSC_FIND(prefix, name) find(jsc.name, #prefix #name);
    VESK_JSC_FUNCTIONS(VESK_JSC_FIND)
#undef VESK_JSC_FIND
    if (!complete) {
      return processor_error(std::string(VESK_JSC_LIBRARY) +
                             " lacks a function the processor needs");
    }
    if (first_user) tune_engine(jsc);
    return &jsc;
  }();
  return loaded;
}

// citeproc_commonjs.js assigns module.exports, and reports warnings through
// console.log, which must not reach the program's output.
constexpr std::string_view kBeforeCiteproc = R"js(
var module = { exports: {} };
var exports = module.exports;
var veskWarnings = [];
globalThis.console = {
  log: function () { veskWarnings.push(Array.prototype.join.call(arguments, " ")); }
};
console.warn = console.error = console.info = console.debug = console.log;
)js";
constexpr std::string_view kAfterCiteproc = "var CSL = module.exports;";

// One thread's JavaScript context with citeproc and the glue loaded.
class CiteprocContext {
 public:
  CiteprocContext() {
    auto loaded = load_jsc();
    if (!loaded) {
      broken_ = std::move(loaded).error();
      return;
    }
    jsc_ = *loaded;
    vm_ = jsc_->virtual_machine_new();
    context_ = jsc_->context_new_with_virtual_machine(vm_);
    JSCValue* locale = jsc_->value_new_function(context_, "veskLocale", G_CALLBACK(&locale_xml),
                                                this, nullptr, G_TYPE_STRING, 1, G_TYPE_STRING);
    jsc_->context_set_value(context_, "veskLocale", locale);
    jsc_->object_unref(locale);
    for (auto [source, name] : {std::pair{kBeforeCiteproc, "prelude.js"},
                                std::pair{embedded::citeproc_js(), "citeproc_commonjs.js"},
                                std::pair{kAfterCiteproc, "exports.js"},
                                std::pair{embedded::citeproc_glue_js(), "citeproc_glue.js"}}) {
      auto done = evaluate(source, name);
      if (!done) {
        broken_ = std::move(done).error();
        return;
      }
    }
    render_ = jsc_->context_get_value(context_, "veskRender");
  }

  ~CiteprocContext() {
    if (jsc_ == nullptr) return;
    if (render_) jsc_->object_unref(render_);
    jsc_->object_unref(context_);
    jsc_->object_unref(vm_);
  }

  CiteprocContext(const CiteprocContext&) = delete;
  CiteprocContext& operator=(const CiteprocContext&) = delete;

  // The glue's answer to `request` (JSON text), or the reason it gave none.
  Result<std::string> render(const std::string& request, std::span<const CslLocale> locales) {
    if (broken_) return *broken_;
    locales_ = locales;
    JSCValue* answer =
        jsc_->value_function_call(render_, G_TYPE_STRING, request.c_str(), G_TYPE_NONE);
    locales_ = {};
    auto thrown = take_exception();
    if (!thrown) {
      jsc_->object_unref(answer);
      return std::move(thrown).error();
    }
    if (!jsc_->value_is_string(answer)) {
      jsc_->object_unref(answer);
      return processor_error("the processor gave no answer");
    }
    char* text = jsc_->value_to_string(answer);
    std::string out(text);
    jsc_->free(text);
    jsc_->object_unref(answer);
    return out;
  }

 private:
  // citeproc asks for locales as it needs them; JavaScriptCore frees the copy.
  static char* locale_xml(const char* lang, gpointer self) {
    auto* context = static_cast<CiteprocContext*>(self);
    std::string_view wanted = lang ? lang : "";
    for (const auto& locale : context->locales_)
      if (locale.lang == wanted)
        return context->jsc_->strndup(locale.xml.data(), locale.xml.size());
    return context->jsc_->strdup("");
  }

  Result<void> evaluate(std::string_view source, const char* name) {
    JSCValue* value = jsc_->context_evaluate_with_source_uri(
        context_, source.data(), static_cast<gssize>(source.size()), name, 1);
    jsc_->object_unref(value);
    return take_exception();
  }

  Result<void> take_exception() {
    JSCException* exception = jsc_->context_get_exception(context_);
    if (!exception) return {};
    const char* message = jsc_->exception_get_message(exception);
    CiteError error = processor_error(message ? message : "unknown error");
    jsc_->context_clear_exception(context_);
    return error;
  }

  const Jsc* jsc_ = nullptr;
  JSCVirtualMachine* vm_ = nullptr;
  JSCContext* context_ = nullptr;
  JSCValue* render_ = nullptr;
  std::optional<CiteError> broken_;
  std::span<const CslLocale> locales_;  // of the rendering under way
};

// JavaScriptCore contexts are not thread-safe, so each rendering thread owns
// one, with the engines kept in it, and nothing else touches them: callers
// only hand text over under the pool's lock. One thread per context, rather
// than one context behind a lock, lets the window's rendering go on while the
// service renders a long document. A job goes to the thread idle last, whose
// engines and compiled code are the warmest; a lone caller meets one thread.
class RenderPool {
 public:
  Result<std::string> run(const std::string& request, std::span<const CslLocale> locales) {
    Job job{&request, locales, std::nullopt};
    std::unique_lock lock(mu_);
    if (!idle_.empty()) {
      Worker* worker = idle_.back();
      idle_.pop_back();
      worker->job = &job;
      worker->wake.notify_one();
    } else {
      queue_.push_back(&job);
      if (queue_.size() > static_cast<std::size_t>(starting_) && threads_ < kMaxRenderThreads) {
        try {
          std::thread(&RenderPool::serve, this).detach();
          ++threads_;
          ++starting_;
        } catch (const std::system_error&) {
          if (threads_ == 0) {
            queue_.pop_back();
            return processor_error("no rendering thread could be started");
          }
        }
      }
    }
    finished_.wait(lock, [&] { return job.answer.has_value(); });
    return std::move(*job.answer);
  }

 private:
  struct Job {
    const std::string* request;
    std::span<const CslLocale> locales;
    std::optional<Result<std::string>> answer;
  };

  struct Worker {
    std::condition_variable wake;
    Job* job = nullptr;  // handed over by run() once the worker is taken off idle_
  };

  void serve() {
    CiteprocContext context;
    Worker self;
    std::unique_lock lock(mu_);
    --starting_;
    for (;;) {
      Job* job = nullptr;
      if (!queue_.empty()) {
        job = queue_.front();
        queue_.pop_front();
      } else {
        idle_.push_back(&self);
        self.wake.wait(lock, [&] { return self.job != nullptr; });
        job = std::exchange(self.job, nullptr);
      }
      lock.unlock();
      auto answer = context.render(*job->request, job->locales);
      lock.lock();
      job->answer.emplace(std::move(answer));
      finished_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable finished_;
  std::deque<Job*> queue_;     // waiting while every thread is busy
  std::vector<Worker*> idle_;  // the one idle last at the back
  int threads_ = 0;
  int starting_ = 0;  // started, context not loaded yet
};

// Never destroyed: its threads wait on it until the program ends.
RenderPool& render_pool() {
  static RenderPool* pool = new RenderPool;
  return *pool;
}

bool read_texts(const Json& value, std::vector<std::string>& out) {
  if (!value.is_array()) return false;
  for (const Json& text : value) {
    if (!text.is_string()) return false;
    out.push_back(text.get<std::string>());
  }
  return true;
}

bool read_rendering(const Json& value, Rendering& out) {
  if (!value.is_object() || !value.contains("citations") || !value.contains("bibliography"))
    return false;
  if (!read_texts(value["citations"], out.citations)) return false;
  const Json& bibliography = value["bibliography"];
  if (bibliography.is_null()) return true;
  if (!bibliography.is_array()) return false;
  out.bibliography.emplace();
  for (const Json& entry : bibliography) {
    if (!entry.is_object()) return false;
    const Json& id = entry.value("id", Json());
    const Json& first = entry.value("first", Json());
    const Json& content = entry.value("content", Json());
    if (!id.is_string() || !content.is_string() || !(first.is_null() || first.is_string()))
      return false;
    BibliographyEntry read{id.get<std::string>(), std::nullopt, content.get<std::string>()};
    if (first.is_string()) read.first_field = first.get<std::string>();
    out.bibliography->push_back(std::move(read));
  }
  return true;
}

}  // namespace

// The glue's request: {"style": xml, "items": [item...], "citations":
// [{"items": [{"id", "locator"?, "label"?}], "note"?: n}], "htmlCitations"?:
// false}. Its answer:
// {"text": rendering, "html": rendering, "warnings": [text]} or {"error": text},
// a rendering being {"citations": [text], "bibliography": null or
// [{"id", "first": text or null, "content"}]}.
namespace {

Json citations_json(const ProcessorRequest& request) {
  Json citations = Json::array();
  for (const auto& citation : request.citations) {
    Json items = Json::array();
    for (const auto& cited : citation.items) {
      Json item = {{"id", cited.id}};
      if (cited.locator) {
        item["locator"] = cited.locator->text;
        item["label"] = cited.locator->label;
      }
      items.push_back(std::move(item));
    }
    Json made = {{"items", std::move(items)}};
    if (citation.note_number) made["note"] = *citation.note_number;
    citations.push_back(std::move(made));
  }
  return citations;
}

// The text of processor_request_json(request) without copying the items into
// it: its members in the same (byte) order, so the same bytes.
Result<std::string> processor_request_text(const ProcessorRequest& request) {
  std::string out = "{\"citations\":";
  if (auto written = append_json(out, citations_json(request)); !written)
    return std::move(written).error();
  if (!request.html_citations) out += ",\"htmlCitations\":false";
  out += ",\"items\":[";
  for (std::size_t i = 0; i < request.items.size(); ++i) {
    if (i > 0) out += ',';
    if (auto written = append_json(out, request.items[i]); !written)
      return std::move(written).error();
  }
  out += "],\"style\":";
  if (auto written = append_json_text(out, request.style_xml); !written)
    return std::move(written).error();
  out += '}';
  return out;
}

}  // namespace

Json processor_request_json(const ProcessorRequest& request) {
  Json made = {{"style", std::string(request.style_xml)},
               {"items", Json(request.items)},
               {"citations", citations_json(request)}};
  if (!request.html_citations) made["htmlCitations"] = false;
  return made;
}

Result<ProcessorResult> read_processor_answer(std::string_view answer) {
  auto parsed = read_json(answer);
  if (!parsed) return processor_error(print_cite_error(parsed.error()));
  const Json& value = *parsed;
  if (value.is_object() && value.contains("error")) {
    const Json& error = value["error"];
    return processor_error(error.is_string() ? error.get<std::string>() : write_lossy_json(error));
  }
  ProcessorResult result;
  if (!value.is_object() || !value.contains("text") || !value.contains("html") ||
      !read_rendering(value["text"], result.text) || !read_rendering(value["html"], result.html) ||
      (value.contains("warnings") && !read_texts(value["warnings"], result.warnings)))
    return processor_error("the processor's answer could not be read");
  return result;
}

void prepare_csl_processor() { (void)load_jsc(true); }

Result<ProcessorResult> run_csl_processor(const ProcessorRequest& request) {
  auto text = processor_request_text(request);
  if (!text) return processor_error(print_cite_error(text.error()));
  auto answer = render_pool().run(*text, request.locales);
  if (!answer) return std::move(answer).error();
  return read_processor_answer(*answer);
}

}  // namespace vesk::cite
