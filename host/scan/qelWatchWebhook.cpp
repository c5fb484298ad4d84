/*
 * Delivers alerts by HTTP POST, with one worker thread per URL. The calling thread turns the
 * alert's JSON into flat name and text pairs, fills the template with them and puts the body on
 * each endpoint's queue; the worker takes bodies off in order and posts them, with retries. The
 * two sides share only what the endpoint's mutex guards, plus an atomic flag that ends waits and
 * running transfers early. The options are meant to be checked first, which also shows whether
 * libcurl can be loaded.
 */
#include "host/scan/qelWatchWebhook.h"
#include "host/io/qelJson.h"

#include <curl/curl.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <type_traits>

#include "platform/qelDynLib.h"

namespace qelhost {

namespace {

// A reader of the alert's JSON object (which this program writes): strings, numbers, literals,
// objects; arrays are skipped.
class Flattener {
 public:
  // Only a reference is kept, so the text must outlive the reader.
  explicit Flattener(const std::string& s) : s_(s) {}
  // Malformed text raises no error: the fields read before the fault are returned.
  std::vector<std::pair<std::string, std::string>> run() {
    skipSpace();
    if (peek() == '{') object("");
    return out_;
  }

 private:
  // The '\0' past the end matches no expected character, so the callers need no bounds check of
  // their own.
  char peek() const { return at_ < s_.size() ? s_[at_] : '\0'; }
  void skipSpace() {
    while (at_ < s_.size() && std::strchr(" \t\r\n", s_[at_]) != nullptr) ++at_;
  }
  // Expects at_ on the opening quote and leaves it just after the closing one. Text that ends
  // before the closing quote gives false.
  bool string(std::string& v) {
    v.clear();
    if (peek() != '"') return false;
    for (++at_; at_ < s_.size(); ++at_) {
      const char c = s_[at_];
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c != '\\' || at_ + 1 >= s_.size()) {
        v += c;
        continue;
      }
      const char e = s_[++at_];
      switch (e) {
        case 'n': v += '\n'; break;
        case 'r': v += '\r'; break;
        case 't': v += '\t'; break;
        case 'b': v += '\b'; break;
        case 'f': v += '\f'; break;
        case 'u': {
          if (at_ + 4 >= s_.size()) return false;
          const unsigned long cp = std::strtoul(s_.substr(at_ + 1, 4).c_str(), nullptr, 16);
          // at_ stood on the 'u' and now stands on the last hex digit; the loop's own step moves
          // past it.
          at_ += 4;
          if (cp < 0x80) {
            v += static_cast<char>(cp);
          } else if (cp < 0x800) {
            v += static_cast<char>(0xC0 | (cp >> 6));
            v += static_cast<char>(0x80 | (cp & 0x3F));
          } else {
            v += static_cast<char>(0xE0 | (cp >> 12));
            v += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            v += static_cast<char>(0x80 | (cp & 0x3F));
          }
          break;
        }
        // Covers the quote, the backslash and the slash, which stand for themselves.
        default: v += e;
      }
    }
    return false;
  }
  bool value(const std::string& name, int depth) {
    skipSpace();
    const char c = peek();
    // The name grows by one part per level: "points", then "points_X", then "points_X_price".
    // Eight levels below the outermost object are read; a deeper one ends the reading.
    if (c == '{') return depth < 8 && object(name + "_", depth + 1);
    if (c == '"') {
      std::string v;
      if (!string(v)) return false;
      out_.emplace_back(name, v);
      return true;
    }
    if (c == '[') {
      // Brackets and braces share one counter, and strings are passed over whole so that a bracket
      // inside one does not count. The array yields no field.
      int level = 0;
      for (; at_ < s_.size(); ++at_) {
        if (s_[at_] == '"') {
          std::string skip;
          if (!string(skip)) return false;
          // string() stops after the closing quote, and the loop will step once more; without this
          // the character after the string would be missed.
          --at_;
        } else if (s_[at_] == '[' || s_[at_] == '{') {
          ++level;
        } else if ((s_[at_] == ']' || s_[at_] == '}') && --level == 0) {
          ++at_;
          return true;
        }
      }
      return false;
    }
    const size_t b = at_;
    while (at_ < s_.size() && std::strchr(",}] \t\r\n", s_[at_]) == nullptr) ++at_;
    const std::string raw = s_.substr(b, at_ - b);
    // A null becomes empty text, so a template shows nothing for it rather than the word.
    out_.emplace_back(name, raw == "null" ? std::string() : raw);
    // A missing value, as in a name followed directly by a comma, stops the reading.
    return at_ > b;
  }
  bool object(const std::string& prefix, int depth = 0) {
    ++at_;  // '{'
    for (;;) {
      skipSpace();
      if (peek() == '}') {
        ++at_;
        return true;
      }
      std::string key;
      // This also ends the loop on cut-off text, since no key can start at the end.
      if (!string(key)) return false;
      skipSpace();
      if (peek() != ':') return false;
      ++at_;
      if (!value(prefix + key, depth)) return false;
      skipSpace();
      if (peek() == ',') ++at_;
    }
  }

  const std::string& s_;
  size_t at_ = 0;
  std::vector<std::pair<std::string, std::string>> out_;
};


// A JSON object or array, not text that begins with a placeholder.
bool isJsonTemplate(const std::string& t) {
  // An empty template counts as JSON, because the body is then the alert's own JSON. A '{'
  // followed by a quote or '}' opens an object, while "{symbol} rose" is plain text.
  const size_t b = t.find_first_not_of(" \t\r\n");
  if (b == std::string::npos || t[b] == '[') return true;
  if (t[b] != '{') return false;
  const size_t n = t.find_first_not_of(" \t\r\n", b + 1);
  return n == std::string::npos || t[n] == '"' || t[n] == '}';
}

bool nameChar(char c, bool first) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (!first && c >= '0' && c <= '9');
}

bool hasControl(const std::string& s) {
  // The cast matters where char is signed: UTF-8 bytes would be negative there and count as
  // control characters.
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// libcurl is loaded when the first webhook is set up, not with the program: the program also
// starts the guard of every alert command, which must start fast.
struct CurlApi {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_reset) easy_reset = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  // True only when every function above was found; the pointers may be called only then.
  bool ok = false;
};

const CurlApi& curl() {
  // The static is set up once, even with several threads calling, and a failed load is remembered
  // too. The library is never closed, since the pointers lead into it.
  static const CurlApi api = [] {
    CurlApi a;
    qelplat::LibHandle lib = qelplat::openLibrary("libcurl.so.4");
    if (lib == nullptr) return a;
    auto get = [&](auto& fn, const char* name) {
      // The cast takes its type from the member being filled. A missing symbol gives false and
      // ends the chain of lookups.
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(qelplat::findSymbol(lib, name));
      return fn != nullptr;
    };
    a.ok = get(a.global_init, "curl_global_init") && get(a.easy_init, "curl_easy_init") &&
           get(a.easy_setopt, "curl_easy_setopt") && get(a.easy_perform, "curl_easy_perform") &&
           get(a.easy_getinfo, "curl_easy_getinfo") && get(a.easy_cleanup, "curl_easy_cleanup") &&
           get(a.easy_reset, "curl_easy_reset") && get(a.easy_strerror, "curl_easy_strerror") &&
           get(a.slist_append, "curl_slist_append") && get(a.slist_free_all, "curl_slist_free_all");
    if (a.ok) a.global_init(CURL_GLOBAL_DEFAULT);
    return a;
  }();
  return api;
}

}  // namespace

// The aliases are copies added at the end, each only when the alert has no field of that name
// already and the source field exists.
std::vector<std::pair<std::string, std::string>> flatAlertFields(const std::string& alertJson) {
  auto fields = Flattener(alertJson).run();
  auto has = [&](const std::string& n) {
    return std::any_of(fields.begin(), fields.end(), [&](const auto& f) { return f.first == n; });
  };
  // The names a trader's template uses for the completion point, whatever the record calls it.
  for (const auto& [alias, of] : {std::pair<const char*, const char*>{"completion_price", "D"},
                                  std::pair<const char*, const char*>{"completion_time", "D_time"}})
    if (!has(alias))
      for (size_t k = 0; k < fields.size(); ++k)
        if (fields[k].first == of) {
          fields.emplace_back(alias, fields[k].second);
          break;
        }
  return fields;
}

std::string renderWebhookBody(const std::string& tmpl, const std::string& alertJson,
                              std::vector<std::string>* unknown) {
  if (tmpl.empty()) return alertJson;
  const auto fields = flatAlertFields(alertJson);
  const bool json = isJsonTemplate(tmpl);
  std::string out;
  // One pass from left to right: inserted values are not scanned again, so braces in an alert's
  // text stay as they are.
  for (size_t at = 0; at < tmpl.size();) {
    const char c = tmpl[at];
    size_t end = at + 1;
    // In {"t":"{text}"} the first brace is followed by a quote, so it is copied as it stands; only
    // the inner one starts a name.
    if (c == '{' && end < tmpl.size() && nameChar(tmpl[end], true)) {
      while (end < tmpl.size() && nameChar(tmpl[end], false)) ++end;
      if (end < tmpl.size() && tmpl[end] == '}') {
        const std::string name = tmpl.substr(at + 1, end - at - 1);
        const auto f = std::find_if(fields.begin(), fields.end(), [&](const auto& p) { return p.first == name; });
        if (f != fields.end()) {
          if (json)
            appendJsonEscaped(out, f->second);
          else
            out += f->second;
        } else {
          if (unknown != nullptr) unknown->push_back(name);
          // The placeholder is copied with both its braces.
          out.append(tmpl, at, end + 1 - at);
        }
        at = end + 1;
        continue;
      }
    }
    // A '{' whose name has no closing brace ends up here too: only the brace is copied, and the
    // scan goes on with the next character.
    out += c;
    ++at;
  }
  return out;
}

std::string shownUrl(const std::string& url) {
  const size_t scheme = url.find("://");
  // With no scheme there is no telling which part is the host, so nothing of the text is shown.
  if (scheme == std::string::npos) return "(a URL)";
  size_t hostStart = scheme + 3;
  size_t hostEnd = url.find_first_of("/?#", hostStart);
  if (hostEnd == std::string::npos) hostEnd = url.size();
  // The search runs backwards from the end of the host, so an '@' in the path or query is not
  // taken for the end of a user name. A port stays visible.
  const size_t at = url.rfind('@', hostEnd);
  if (at != std::string::npos && at >= hostStart) hostStart = at + 1;  // no user or password
  return url.substr(0, scheme + 3) + url.substr(hostStart, hostEnd - hostStart);
}

// Returns the first fault found. libcurl comes last and is looked for only when there are URLs, so
// a run without webhooks does not load it.
std::string checkWebhookOptions(const WebhookOptions& o, const std::string& sample) {
  for (const std::string& u : o.urls) {
    std::string lower = u.substr(0, 8);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.rfind("https://", 0) != 0 && lower.rfind("http://", 0) != 0)
      return "--webhook " + shownUrl(u) + ": only http:// and https:// URLs are posted to";
    if (hasControl(u) || u.find(' ') != std::string::npos) return "--webhook: the URL holds spaces or control characters";
  }
  for (size_t k = 0; k < o.headers.size(); ++k) {
    const std::string& h = o.headers[k];
    // A blank before the colon is refused as part of the name. With no blank at all the search
    // gives npos, which is above any colon position and passes.
    const size_t colon = h.find(':');
    // The value is never shown, not even in this message.
    if (colon == std::string::npos || colon == 0 || hasControl(h) ||
        h.find_first_of(" \t") < colon)
      return "--webhook-header number " + std::to_string(k + 1) + " is not of the form 'Name: value'";
  }
  if (!o.bodyTemplate.empty()) {
    std::vector<std::string> unknown;
    // Rendered only to collect the unknown names; the body is thrown away.
    renderWebhookBody(o.bodyTemplate, sample, &unknown);
    if (!unknown.empty()) {
      std::string names;
      for (const auto& f : flatAlertFields(sample)) names += (names.empty() ? "" : ", ") + ("{" + f.first + "}");
      return "--webhook-template: no alert field is called {" + unknown.front() + "}; there are " + names;
    }
  }
  // Written as a negation so that NaN is refused as well.
  if (!(o.timeoutSeconds > 0)) return "--webhook-timeout must be above 0";
  if (!o.urls.empty() && !curl().ok) return "--webhook needs libcurl (Debian's libcurl4), which cannot be loaded";
  return {};
}

// ---------------------------------------------------------------- delivery

struct Webhooks::Endpoint {
  // An endpoint's worker holds a pointer to it, so the endpoint must stay at one address until the
  // thread is joined; Webhooks keeps each behind a unique_ptr.
  struct Item {
    std::string body, label;
  };
  std::string url, shown;
  WebhookOptions o;
  std::function<void(const std::string&)> report;
  // Guards queue, closing and busy. dropAll is atomic because the transfer and the retry loop read
  // it without the lock.
  std::mutex m;
  std::condition_variable cv;
  std::deque<Item> queue;
  bool closing = false;         // no more alerts come: deliver the rest, then end
  std::atomic<bool> dropAll{false};  // end now
  // True while an alert is off the queue but not yet settled; without it finish would take an
  // empty queue for delivered.
  bool busy = false;
  std::thread thread;

  Endpoint(std::string u, const WebhookOptions& opts, std::function<void(const std::string&)> r)
      : url(std::move(u)), shown(shownUrl(url)), o(opts), report(std::move(r)) {
    // Started in the body, when all the members the thread uses have been constructed.
    thread = std::thread([this] { run(); });
  }

  // Claims the whole block: a smaller count would make libcurl fail the transfer, and with no
  // callback it would write the answer to standard output.
  static size_t discard(char*, size_t size, size_t n, void*) { return size * n; }
  // A nonzero result makes libcurl abort the transfer, which is how dropAll cuts short a request
  // under way.
  static int progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Endpoint*>(self)->dropAll.load() ? 1 : 0;
  }

  // One POST: 0 delivered, 1 worth another try, 2 refused for good; `why` says what happened.
  int post(CURL* h, curl_slist* headers, const Item& item, std::string& why) {
    // Clears the options of the last request but keeps live connections, so a following POST can
    // reuse one.
    curl().easy_reset(h);
    curl().easy_setopt(h, CURLOPT_URL, url.c_str());
    curl().easy_setopt(h, CURLOPT_POST, 1L);
    // libcurl does not copy this data; the item must stay unchanged until the transfer returns.
    curl().easy_setopt(h, CURLOPT_POSTFIELDS, item.body.data());
    curl().easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(item.body.size()));
    curl().easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    const long ms = static_cast<long>(o.timeoutSeconds * 1000);
    // Zero would mean no limit of ours to libcurl, so a timeout such as 0.0005 s, which truncates
    // to 0 ms, becomes 1 ms.
    curl().easy_setopt(h, CURLOPT_TIMEOUT_MS, std::max(1L, ms));
    curl().easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, std::max(1L, ms));
    // Keeps libcurl from using signals for its timeouts, which does not suit a program with
    // several threads.
    curl().easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl().easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect is therefore an answer like any other: a 302 is below 500 and counts as refused.
    curl().easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Certificates are checked, always: an alert must not go to whoever answers.
    curl().easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl().easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl().easy_setopt(h, CURLOPT_WRITEFUNCTION, &Endpoint::discard);
    // The progress callback is called only with this switched off.
    curl().easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl().easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Endpoint::progress);
    curl().easy_setopt(h, CURLOPT_XFERINFODATA, this);
    curl().easy_setopt(h, CURLOPT_USERAGENT, "qelvane-watch");
    const CURLcode rc = curl().easy_perform(h);
    if (rc != CURLE_OK) {
      why = curl().easy_strerror(rc);  // never the URL's path, nor a header
      return 1;
    }
    long code = 0;
    curl().easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200 && code < 300) return 0;
    why = "HTTP " + std::to_string(code);
    // A 503 may pass and is tried again; a 404 would come back the same.
    return code >= 500 ? 1 : 2;
  }

  void run() {
    // Stops belong to the main thread.
    sigset_t block;
    sigemptyset(&block);
    // Blocked here, signals sent to the process go to another thread. With SIGPIPE blocked,
    // writing to a closed connection gives an error instead of ending the program.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD}) sigaddset(&block, sig);
    pthread_sigmask(SIG_BLOCK, &block, nullptr);
    CURL* h = curl().ok ? curl().easy_init() : nullptr;
    curl_slist* headers = nullptr;
    const bool json = isJsonTemplate(o.bodyTemplate);
    if (h != nullptr) {
      headers = curl().slist_append(headers, json ? "Content-Type: application/json" : "Content-Type: text/plain; charset=utf-8");
      for (const std::string& hd : o.headers) headers = curl().slist_append(headers, hd.c_str());
    }
    std::unique_lock<std::mutex> lock(m);
    while (true) {
      cv.wait(lock, [&] { return !queue.empty() || closing || dropAll; });
      // When closing, the loop goes on until the queue is empty; dropAll ends it with alerts still
      // queued.
      if (dropAll || queue.empty()) break;
      Item item = std::move(queue.front());
      queue.pop_front();
      busy = true;
      // The lock is not held during the POST, so submit does not have to wait for the network.
      lock.unlock();
      std::string why = "no connection";
      bool done = h == nullptr;
      int tries = 0;
      for (int attempt = 0; !done && !dropAll; ++attempt) {
        ++tries;
        const int r = post(h, headers, item, why);
        if (r == 0) {
          done = true;
          break;
        }
        // attempt counts from 0, so retries = 3 allows four tries in all.
        if (r == 2 || attempt >= o.retries || dropAll) break;
        // From 250 ms the pauses run 250, 500, 1000 and so on; the eighth would be 32000 and is
        // held to 30000. The limit on the shift keeps the number from overflowing with many
        // retries.
        const int pause = std::min(30000, o.firstPauseMs << std::min(attempt, 16));
        std::unique_lock<std::mutex> wait(m);
        // Waiting on the condition variable rather than sleeping lets a stop cut the pause short.
        cv.wait_for(wait, std::chrono::milliseconds(pause), [&] { return dropAll.load(); });
      }
      if (!done)
        report("webhook " + shown + ": alert " + item.label + " dropped (" + why + ", " + std::to_string(tries) +
               (tries == 1 ? " try)" : " tries)"));
      lock.lock();
      busy = false;
      // Wakes finish, which waits on the same condition variable for busy to clear.
      cv.notify_all();
    }
    const size_t left = queue.size();
    queue.clear();
    busy = false;
    cv.notify_all();
    lock.unlock();
    if (left > 0) report("webhook " + shown + ": " + std::to_string(left) + " queued alerts dropped at the stop");
    if (h != nullptr) {
      // The list is shared by all requests of this handle, so it is freed only after the last one.
      curl().slist_free_all(headers);
      curl().easy_cleanup(h);
    }
  }
};

Webhooks::Webhooks(const WebhookOptions& o, std::function<void(const std::string&)> report) {
  // Loads and initialises libcurl while no worker exists yet.
  curl();  // before any thread
  for (const std::string& u : o.urls) endpoints_.push_back(std::make_unique<Endpoint>(u, o, report));
}

Webhooks::~Webhooks() {
  for (auto& e : endpoints_) {
    {
      std::lock_guard<std::mutex> lock(e->m);
      // Set under the lock, so that a worker between testing its condition and falling asleep
      // cannot miss the wake-up.
      e->dropAll = true;
    }
    e->cv.notify_all();
  }
  // Joined in a second loop: all workers have been told to end by now, so they wind down side by
  // side.
  for (auto& e : endpoints_) e->thread.join();
}

void Webhooks::submit(const std::string& alertJson, const std::string& label) {
  for (auto& e : endpoints_) {
    std::string body = renderWebhookBody(e->o.bodyTemplate, alertJson);
    bool full = false;
    {
      std::lock_guard<std::mutex> lock(e->m);
      // The alert being posted has left the queue and does not count towards the limit.
      full = e->queue.size() >= e->o.queueLimit;
      if (!full) e->queue.push_back({std::move(body), label});
    }
    if (full)
      e->report("webhook " + e->shown + ": " + std::to_string(e->o.queueLimit) + " alerts are waiting; alert " +
                label + " dropped");
    else
      e->cv.notify_all();
  }
}

void Webhooks::finish(int graceMs, const std::function<bool()>& hurry) {
  // One deadline serves all endpoints, so several slow ones do not add up their grace times.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, graceMs));
  // All are told to close before any is waited for, so the queues drain in parallel.
  for (auto& e : endpoints_) {
    std::lock_guard<std::mutex> lock(e->m);
    e->closing = true;
    e->cv.notify_all();
  }
  for (auto& e : endpoints_) {
    std::unique_lock<std::mutex> lock(e->m);
    // Waits in slices of 20 ms, since hurry has no way to wake the condition variable and has to
    // be asked again and again.
    while ((!e->queue.empty() || e->busy) && std::chrono::steady_clock::now() < until && !(hurry && hurry()))
      e->cv.wait_for(lock, std::chrono::milliseconds(20));
  }
  for (auto& e : endpoints_) {
    {
      std::lock_guard<std::mutex> lock(e->m);
      e->dropAll = true;
    }
    e->cv.notify_all();
  }
  for (auto& e : endpoints_)
    if (e->thread.joinable()) e->thread.join();
  // With no endpoints left, a later submit does nothing and the destructor has nothing to join.
  endpoints_.clear();
}

}  // namespace qelhost
