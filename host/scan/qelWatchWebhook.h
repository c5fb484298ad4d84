#pragma once
// Alerts POSTed to webhooks (libcurl). Each URL has a thread and a bounded queue of its own, so
// that a slow or dead endpoint never holds up the watch or another endpoint. A network error or
// a 5xx answer is tried again with a growing pause, up to `retries` times; every request has a
// time limit; an alert that cannot be delivered, or finds the queue full, is reported as dropped.
// HTTPS certificates are always checked. Header values and the URL's path and query (where
// chat services keep their tokens) are never printed.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qelhost {

struct WebhookOptions {
  std::vector<std::string> urls;
  std::vector<std::string> headers;  // "Name: value"
  std::string bodyTemplate;          // empty: the alert's JSON object as it is
  int retries = 3;
  double timeoutSeconds = 10;
  size_t queueLimit = 1000;
  int firstPauseMs = 250;            // before the first retry; doubled each time
};

// Checks the options against an alert of every field (`sampleAlertJson`, for the template's
// names); "" when they are sound, else what is wrong.
std::string checkWebhookOptions(const WebhookOptions& o, const std::string& sampleAlertJson);

// The body of one alert: the template with each {name} replaced by the alert's field of that
// name (nested fields joined by '_', e.g. {points_X_price}), JSON-escaped when the template is
// JSON (begins with '{' or '['). Unknown names stay as written; `unknown` gets them.
std::string renderWebhookBody(const std::string& tmpl, const std::string& alertJson,
                              std::vector<std::string>* unknown = nullptr);
// The flat fields of an alert's JSON object, name and text, in its order.
std::vector<std::pair<std::string, std::string>> flatAlertFields(const std::string& alertJson);
// "https://hooks.example.com": what of a URL may be shown.
std::string shownUrl(const std::string& url);

class Webhooks {
 public:
  Webhooks(const WebhookOptions& o, std::function<void(const std::string&)> report);
  ~Webhooks();  // what is still queued is dropped (reported)
  Webhooks(const Webhooks&) = delete;
  Webhooks& operator=(const Webhooks&) = delete;

  // Queues one alert for every URL; `label` names it in reports. Never waits for the network.
  void submit(const std::string& alertJson, const std::string& label);
  // The stop: waits up to `graceMs` for the queues to empty (less when `hurry` says so), then
  // drops the rest.
  void finish(int graceMs, const std::function<bool()>& hurry = {});

 private:
  struct Endpoint;
  std::vector<std::unique_ptr<Endpoint>> endpoints_;
};

}  // namespace qelhost
