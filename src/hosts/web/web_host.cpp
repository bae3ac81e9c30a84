/*
 * Serves the interface to a browser over loopback with three listeners: the app port for the
 * embedded pages and the command endpoints, a separate asset port for local files allowed by the
 * scope, and a WebSocket server. Every HTTP request first passes admit, which checks Host, Origin
 * and the run token cookie, and turns a token URL into that cookie by a redirect. A page load
 * posts to /__qv/session for a page token and an Outbox; bridge pushes for that page reach it
 * through its WebSocket while one is open, and otherwise wait in the outbox for the event stream.
 * Windows are kept only as in-memory geometry in WebWindow objects, and file dialogs are answered
 * by the page through /__qv/dialog or from a queue of test answers. start sets the ports that
 * origin, url and cookie_name use, and stop runs its shutdown once.
 */
#include "hosts/web/web_host.hpp"

#include <httplib.h>
#include <openssl/crypto.h>

#include <array>
#include <chrono>
#include <future>

#include "core/clock.hpp"
#ifdef QV_HAVE_GRANTS
#include "workspace/grants.hpp"
#endif

namespace qv::web {

namespace {

// Starting geometries of the main and pet windows; kWorkArea is what a maximized window and the
// monitor work area report.
constexpr WindowGeometry kMainGeometry{0, 0, 1440, 900};
constexpr WindowGeometry kPetGeometry{0, 0, 240, 280};
constexpr WindowGeometry kWorkArea{0, 0, 1920, 1040};
// Cap on messages queued per outbox; once it is reached, the oldest is dropped for each new one.
constexpr std::size_t kOutboxLimit = 2000;


// CRYPTO_memcmp takes the same time wherever the bytes differ. Unequal lengths return early, and
// an empty value never matches, not even an empty secret.
bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && !a.empty() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Scans a Cookie header of ';'-separated pairs. Example with name "qv_token_8080" and header "a=1;
// qv_token_8080=abc": "a=1" fails, " qv_token_8080=abc" loses its space and matches, giving "abc".
// "qv_token_80801=x" is skipped because the character after the name must be '=', and
// "qv_token_8080=" is skipped by the size check.
std::optional<std::string> cookie_in(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const auto semi = header.find(';');
    std::string_view part = header.substr(0, semi);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    if (part.size() > name.size() && part.starts_with(name) && part[name.size()] == '=') {
      return std::string(part.substr(name.size() + 1));
    }
    header = semi == std::string_view::npos ? std::string_view{} : header.substr(semi + 1);
  }
  return std::nullopt;
}

// Each Cookie header line is searched in order and the first match wins; with no match the result
// is nullopt.
std::optional<std::string> cookie_value(const httplib::Request& req, std::string_view name) {
  for (std::size_t i = 0, n = req.get_header_value_count("Cookie"); i < n; ++i) {
    const std::string value = req.get_header_value("Cookie", i);
    if (auto v = cookie_in(value, name)) return v;
  }
  return std::nullopt;
}

// Path part of the raw target, without the query; routes and asset lookups match on this.
std::string_view target_path(const httplib::Request& req) {
  std::string_view t = req.target;
  return t.substr(0, t.find('?'));
}

// The request target without its "token" parameter.
std::string target_without_token(const httplib::Request& req) {
  std::string_view t = req.target;
  const auto q = t.find('?');
  std::string out(t.substr(0, q));
  if (q == std::string_view::npos) return out;
  std::string_view query = t.substr(q + 1);
  std::string kept;
  // Each '&' part is kept unless it is empty, a bare "token" or starts with "token=". Example:
  // "/a?x=1&token=T&&y=2" gives "/a?x=1&y=2", and "/?token=T" gives "/" because nothing is kept.
  while (!query.empty()) {
    const auto amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    if (!part.starts_with("token=") && part != "token" && !part.empty()) {
      if (!kept.empty()) kept.push_back('&');
      kept += part;
    }
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
  }
  if (!kept.empty()) out += "?" + kept;
  return out;
}

void forbid(httplib::Response& res) {
  res.status = 403;
  res.set_content("Forbidden", "text/plain; charset=utf-8");
}

Json window_size_json(const WindowGeometry& g) { return Json{{"height", g.height}, {"width", g.width}}; }
Json window_position_json(const WindowGeometry& g) { return Json{{"x", g.x}, {"y", g.y}}; }

// One fixed monitor is reported to every page; its work area comes from kWorkArea, so it matches
// what a maximized window reports.
Json monitor_json() {
  return Json{{"name", "web"},
              {"position", Json{{"x", 0}, {"y", 0}}},
              {"scaleFactor", 1.0},
              {"size", Json{{"height", 1080}, {"width", 1920}}},
              {"workArea", Json{{"position", Json{{"x", kWorkArea.x}, {"y", kWorkArea.y}}},
                                {"size", Json{{"height", kWorkArea.height}, {"width", kWorkArea.width}}}}}};
}

// A missing or non-numeric key gives nullopt, which the window commands reject. A fractional
// number is cut toward zero by the cast, so 12.9 becomes 12.
std::optional<int> int_arg(const Json& args, std::string_view key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_number()) return std::nullopt;
  return static_cast<int>(it->get<double>());
}

}  // namespace

// ---- windows -----------------------------------------------------------------------

bool WebWindow::show() {
  // Only the flag changes; is_visible reports it and nothing is drawn.
  std::lock_guard l(mutex_);
  visible_ = true;
  return true;
}
bool WebWindow::hide() {
  std::lock_guard l(mutex_);
  visible_ = false;
  return true;
}
// Focus and unminimize have no state here, so both report success.
bool WebWindow::unminimize() { return true; }
bool WebWindow::set_focus() { return true; }
bool WebWindow::is_visible() {
  std::lock_guard l(mutex_);
  return visible_;
}
bool WebWindow::set_position(int x, int y) {
  std::lock_guard l(mutex_);
  geometry_.x = x;
  geometry_.y = y;
  return true;
}
// Clamped to the minimum first, then to the maximum when that is positive. Example with min 400
// and max 800: width 300 becomes 400 and width 1000 becomes 800. Because the maximum is applied
// last, it wins when the minimum exceeds it.
bool WebWindow::set_size(int width, int height) {
  std::lock_guard l(mutex_);
  geometry_.width = std::max(width, min_width_);
  geometry_.height = std::max(height, min_height_);
  if (max_width_ > 0) geometry_.width = std::min(geometry_.width, max_width_);
  if (max_height_ > 0) geometry_.height = std::min(geometry_.height, max_height_);
  return true;
}
// While maximized the work area is reported but geometry_ is left alone, so unmaximizing brings
// back the earlier size and position.
std::optional<WindowGeometry> WebWindow::outer_geometry() {
  std::lock_guard l(mutex_);
  if (maximized_) return kWorkArea;
  return geometry_;
}
std::optional<WindowGeometry> WebWindow::monitor_work_area() { return kWorkArea; }
bool WebWindow::maximize(bool on) {
  std::lock_guard l(mutex_);
  maximized_ = on;
  return true;
}
bool WebWindow::is_maximized() const {
  std::lock_guard l(mutex_);
  return maximized_;
}
std::optional<WindowGeometry> WebWindow::monitor_rect() { return WindowGeometry{0, 0, 1920, 1080}; }
// The current size only grows to meet the new minimum; it is never made smaller here.
bool WebWindow::set_min_size(int width, int height) {
  std::lock_guard l(mutex_);
  min_width_ = width;
  min_height_ = height;
  geometry_.width = std::max(geometry_.width, width);
  geometry_.height = std::max(geometry_.height, height);
  return true;
}
// A limit of zero or below means no limit on that side, here and in set_size.
bool WebWindow::set_max_size(int width, int height) {
  std::lock_guard l(mutex_);
  max_width_ = width;
  max_height_ = height;
  if (width > 0) geometry_.width = std::min(geometry_.width, width);
  if (height > 0) geometry_.height = std::min(geometry_.height, height);
  return true;
}

// ---- outbox of one page load -------------------------------------------------------

struct WebHost::Outbox {
  std::mutex mutex;
  std::condition_variable wake;
  // Messages that wait while no socket is open, until the event stream or the next socket takes
  // them.
  std::deque<std::string> queue;
  std::uint64_t generation = 0;  // the newest event stream takes over
  // While the page's WebSocket is open, pushes go through it.
  std::shared_ptr<WebSocketConnection> socket;

  // Only the socket pointer is read under the lock and the send happens outside it, so a slow send
  // does not hold up other pushers or the event stream. With no socket, the message is queued and
  // the waiting stream is woken.
  void push(std::string message) {
    std::shared_ptr<WebSocketConnection> s;
    {
      std::lock_guard l(mutex);
      s = socket;
      if (!s) {
        if (queue.size() >= kOutboxLimit) queue.pop_front();
        queue.push_back(std::move(message));
      }
    }
    if (!s) {
      wake.notify_all();
      return;
    }
    // When the socket send fails, the message goes back to the queue for whichever consumer comes
    // next.
    if (!s->send_text(message)) {
      std::lock_guard l(mutex);
      queue.push_back(std::move(message));
    }
  }
};

// ---- host --------------------------------------------------------------------------

WebHost::WebHost(const app::AppContext& context, WebHostOptions options)
    : context_(context), options_(std::move(options)) {
  // A fresh run token is made unless the options supply one; admit and admit_socket check every
  // request against it.
  run_token_ = options_.run_token.empty() ? random_hex(24) : options_.run_token;
  // Answers given up front are queued for dialogs in the order they were given.
  for (auto& a : options_.dialog_answers) dialog_queue_.push_back(std::move(a));
  // Only the main window exists at first; create_pet_window adds the pet window.
  windows_.push_back(std::make_unique<WebWindow>("main", kMainGeometry));
  // Scope patterns are expanded against the data directory. If there is none, none of those
  // patterns is allowed.
  if (auto dir = app_data_dir()) {
    for (const auto& pattern : context_.asset_scope) scope_.allow_pattern(app::expand_scope_pattern(pattern, *dir));
  }
  // The bridge is built last because it takes this host, whose other members must be ready by
  // then.
  bridge_ = std::make_unique<app::Bridge>(context_, *this, *this);
}

WebHost::~WebHost() {
  // The servers are stopped and their threads joined before the bridge is destroyed, so no handler
  // still running on them uses it.
  stop();
  bridge_.reset();
}

// These origins depend on the ports that start sets, so before start they hold port 0.
std::string WebHost::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
std::string WebHost::asset_origin() const { return "http://127.0.0.1:" + std::to_string(asset_port_); }
std::string WebHost::socket_origin() const { return "ws://127.0.0.1:" + std::to_string(socket_port_); }
std::string WebHost::url() const { return origin() + "/?token=" + run_token_; }
// The cookie name carries the app port, so hosts on different ports keep separate cookies.
std::string WebHost::cookie_name() const { return "qv_token_" + std::to_string(port_); }

Status WebHost::start() {
  app_server_ = std::make_unique<httplib::Server>();
  asset_server_ = std::make_unique<httplib::Server>();
  for (auto* s : {app_server_.get(), asset_server_.get()}) {
    // Event streams and long commands each hold a thread.
    s->new_task_queue = [] { return new httplib::ThreadPool(48); };
    s->set_keep_alive_max_count(100000);
    s->set_keep_alive_timeout(30);
    // Request bodies of up to 512 MiB (512 << 20 bytes) are accepted.
    s->set_payload_max_length(std::size_t{512} << 20);
    s->set_tcp_nodelay(true);
  }
  // Port 0 asks the system for any free port; a failed bind of a fixed port becomes -1 and is
  // reported below.
  const int port = options_.port == 0 ? app_server_->bind_to_any_port("127.0.0.1")
                                      : (app_server_->bind_to_port("127.0.0.1", options_.port) ? options_.port : -1);
  if (port <= 0) {
    return fail(app_error_with_message("WEB_HOST_BIND_FAILED",
                                       "无法在 127.0.0.1:" + std::to_string(options_.port) + " 上监听。", false));
  }
  port_ = static_cast<std::uint16_t>(port);
  // The asset port is always picked by the system, so local files are served from an origin other
  // than the pages'.
  const int aport = asset_server_->bind_to_any_port("127.0.0.1");
  if (aport <= 0) return fail(app_error("WEB_HOST_BIND_FAILED", "无法为本地资源打开端口。", false));
  asset_port_ = static_cast<std::uint16_t>(aport);
  WebSocketServer::Handlers handlers;
  handlers.admit = [this](const Handshake& h, WebSocketConnection& c) { return admit_socket(h, c); };
  handlers.opened = [this](const std::shared_ptr<WebSocketConnection>& c) { socket_opened(c); };
  handlers.message = [this](const std::shared_ptr<WebSocketConnection>& c, std::string text) {
    socket_message(c, std::move(text));
  };
  handlers.closed = [this](const std::shared_ptr<WebSocketConnection>& c) { socket_closed(c); };
  socket_server_ = std::make_unique<WebSocketServer>(std::move(handlers));
  // A socket server that fails to start makes start return its status; the HTTP ports are already
  // bound at that point.
  if (auto s = socket_server_->start(); !s) return s;
  socket_port_ = socket_server_->port();
  // Routes are installed before the listen threads start, so no request arrives on a server
  // without its handlers.
  install_app_routes();
  install_asset_routes();
  app_thread_ = std::thread([this] { app_server_->listen_after_bind(); });
  asset_thread_ = std::thread([this] { asset_server_->listen_after_bind(); });
  // A stop before the accept loops run would be lost, so wait for them.
  for (int i = 0; i < 5000 && !(app_server_->is_running() && asset_server_->is_running()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return {};
}

void WebHost::stop() {
  // exchange lets only the first call proceed, so the destructor calling stop after main did is
  // harmless.
  if (stopping_.exchange(true)) return;
  {
    std::lock_guard l(outbox_mutex_);
    // Wakes every event stream's wait so its provider sees stopping_ and ends at once, instead of
    // sleeping out its 15 second timeout.
    for (auto& [token, box] : outboxes_) box->wake.notify_all();
  }
  if (socket_server_) socket_server_->stop();
  if (app_server_) app_server_->stop();
  if (asset_server_) asset_server_->stop();
  if (app_thread_.joinable()) app_thread_.join();
  if (asset_thread_.joinable()) asset_thread_.join();
}

bool WebHost::admit(const httplib::Request& req, httplib::Response& res, bool asset_port) {
  // Loopback needs no compression, and compressing every answer would cost more than
  // the call itself; without the header the library sends bodies as they are.
  const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
  const std::string expected_host = "127.0.0.1:" + std::to_string(asset_port ? asset_port_ : port_);
  if (req.get_header_value("Host") != expected_host) return forbid(res), false;
  // Origin may be absent, but when present it must be the app origin, also on the asset port.
  if (req.has_header("Origin") && req.get_header_value("Origin") != origin()) return forbid(res), false;
  const auto cookie = cookie_value(req, cookie_name());
  const bool cookie_ok = cookie && same_secret(*cookie, run_token_);
  const bool token_ok = req.has_param("token") && same_secret(req.get_param_value("token"), run_token_);
  // Only a GET on the app port outside /__qv/ is redirected. Example: "/?token=T" answers 303 to
  // "/" and sets the cookie. Returning false makes the pre-routing handler report the request
  // handled, so the redirect is the whole reply.
  if (!asset_port && token_ok && req.method == "GET" && !target_path(req).starts_with("/__qv/")) {
    // The token URL: keep the token in a cookie the page cannot read and drop it from the address.
    res.status = 303;
    res.set_header("Set-Cookie", cookie_name() + "=" + run_token_ + "; Path=/; HttpOnly; SameSite=Strict");
    res.set_header("Location", target_without_token(req));
    res.set_header("Cache-Control", "no-store");
    return false;
  }
  // Everywhere else the cookie alone admits; a token parameter on a POST or on a /__qv/ path is
  // not enough.
  if (!cookie_ok) return forbid(res), false;
  return true;
}

void WebHost::install_app_routes() {
  auto& s = *app_server_;
  // admit runs before every route; a refusal or redirect ends the request before any handler runs.
  s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    return admit(req, res, false) ? httplib::Server::HandlerResponse::Unhandled
                                  : httplib::Server::HandlerResponse::Handled;
  });
  s.Post("/__qv/session", [this](const httplib::Request& req, httplib::Response& res) { handle_session(req, res); });
  s.Get("/__qv/events", [this](const httplib::Request& req, httplib::Response& res) { handle_events(req, res); });
  s.Post("/__qv/ipc", [this](const httplib::Request& req, httplib::Response& res) { handle_ipc(req, res); });
  s.Post("/__qv/dialog",
         [this](const httplib::Request& req, httplib::Response& res) { handle_dialog_answer(req, res); });
  // The answer-feeding route exists only when test dialogs are on.
  if (options_.test_dialogs) {
    s.Post("/__qv/test/dialogs", [this](const httplib::Request& req, httplib::Response& res) {
      auto answers = json::parse(req.body);
      if (!answers) {
        res.status = 400;
        res.set_content(answers.error(), "text/plain; charset=utf-8");
        return;
      }
      if (answers->is_array()) {
        // An array queues each answer in order; any other value is queued as a single answer.
        for (const auto& a : *answers) push_dialog_answer(a);
      } else {
        push_dialog_answer(*answers);
      }
      res.set_content("null", "application/json");
    });
  }
  // Every GET not matched by the /__qv/ routes above serves the embedded interface.
  s.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) { handle_page(req, res); });
}

void WebHost::install_asset_routes() {
  auto& s = *asset_server_;
  // Browsers do not separate cookies by port, so the cookie set on the app port also reaches this
  // port and passes the same check.
  s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    return admit(req, res, true) ? httplib::Server::HandlerResponse::Unhandled
                                 : httplib::Server::HandlerResponse::Handled;
  });
  s.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) { handle_asset(req, res); });
}

void WebHost::handle_session(const httplib::Request& req, httplib::Response& res) {
  // Only a page of our own origin asks for a session; a browser always sends Origin on POST.
  if (req.get_header_value("Origin") != origin()) return forbid(res);
  // Sec-Fetch-Site is optional, but when present it must say same-origin.
  if (req.has_header("Sec-Fetch-Site") && req.get_header_value("Sec-Fetch-Site") != "same-origin") return forbid(res);
  // An empty body is read as {}; a body that is unparseable or not an object leaves the label as
  // main.
  auto body = json::parse(req.body.empty() ? std::string_view("{}") : std::string_view(req.body));
  std::string label = "main";
  if (body && body->is_object()) {
    // Only the string "pet" picks the pet window; anything else stays main.
    if (auto w = body->find("window"); w != body->end() && w->is_string() && *w == "pet") label = "pet";
  }
  // The outboxes_ map owns the box, while the bridge callback holds only a weak pointer, so
  // removing the map entry frees the box and later pushes to that page are dropped.
  auto box = std::make_shared<Outbox>();
  std::weak_ptr<Outbox> weak = box;
  auto page = bridge_->open_page(label, [weak](std::string message) {
    if (auto b = weak.lock()) b->push(std::move(message));
  });
  {
    std::lock_guard l(outbox_mutex_);
    // Before a new page is stored, entries whose pages the bridge no longer knows are removed.
    std::erase_if(outboxes_, [&](const auto& kv) { return !bridge_->page(kv.first); });
    outboxes_[page->token] = box;
  }
  // The reply gives the page its own token and the origins it must use for assets and the socket.
  Json reply{{"assetBase", asset_origin() + "/"},
             {"host", "web"},
             {"label", label},
             {"token", page->token},
             {"wsUrl", socket_origin() + "/__qv/ws"}};
  res.set_header("Cache-Control", "no-store");
  res.set_content(json::free_text(reply), "application/json");
}

void WebHost::handle_events(const httplib::Request& req, httplib::Response& res) {
  if (req.has_header("Sec-Fetch-Site") && req.get_header_value("Sec-Fetch-Site") != "same-origin") return forbid(res);
  const std::string token = req.get_param_value("token");
  std::shared_ptr<Outbox> box;
  {
    std::lock_guard l(outbox_mutex_);
    // A stream needs both the outbox and a page the bridge still knows; either one missing gives
    // 403.
    if (auto it = outboxes_.find(token); it != outboxes_.end() && bridge_->page(token)) box = it->second;
  }
  if (!box) return forbid(res);
  std::uint64_t generation;
  {
    std::lock_guard l(box->mutex);
    // Taking a new generation makes any older stream of the same box see a mismatch and end; the
    // notify wakes it so it does so at once.
    generation = ++box->generation;
  }
  box->wake.notify_all();
  res.set_header("Cache-Control", "no-store");
  res.set_chunked_content_provider(
      "text/event-stream",
      [this, box, generation, greeted = false](std::size_t, httplib::DataSink& sink) mutable {
        if (!greeted) {
          greeted = true;
          static constexpr std::string_view kHello = "retry: 1000\n: connected\n\n";
          return sink.write(kHello.data(), kHello.size());
        }
        std::deque<std::string> batch;
        {
          std::unique_lock l(box->mutex);
          // Waits at most 15 seconds. A timeout with nothing queued writes a keep-alive comment
          // line so the connection stays in use.
          box->wake.wait_for(l, std::chrono::seconds(15), [&] {
            return stopping_.load() || !box->queue.empty() || box->generation != generation;
          });
          // Shutdown, or a newer stream or socket for this box, ends this stream.
          if (stopping_.load() || box->generation != generation) {
            l.unlock();
            sink.done();
            return true;
          }
          // The whole queue is taken at once and sent as one write, each message as one data line.
          batch.swap(box->queue);
        }
        std::string out;
        if (batch.empty()) out = ": keep-alive\n\n";
        for (const auto& m : batch) {
          out += "data: ";
          out += m;
          out += "\n\n";
        }
        if (!sink.write(out.data(), out.size())) {
          // The stream broke: keep the messages for the page's reconnection.
          std::lock_guard l(box->mutex);
          // Re-inserted at the front, so these come out ahead of anything queued meanwhile and
          // keep their order.
          box->queue.insert(box->queue.begin(), batch.begin(), batch.end());
          return false;
        }
        return true;
      });
}

std::shared_ptr<WebHost::Outbox> WebHost::outbox(std::string_view token) {
  std::lock_guard l(outbox_mutex_);
  auto it = outboxes_.find(token);
  return it == outboxes_.end() ? nullptr : it->second;
}

bool WebHost::admit_socket(const Handshake& h, WebSocketConnection& conn) {
  // The same exact Host check as admit, but against the socket port.
  if (h.header("host") != "127.0.0.1:" + std::to_string(socket_port_)) return false;
  // A browser always names the page's origin in a WebSocket handshake.
  if (h.header("origin") != origin()) return false;
  const auto cookie = cookie_in(h.header("cookie"), cookie_name());
  if (!cookie || !same_secret(*cookie, run_token_)) return false;
  constexpr std::string_view kPath = "/__qv/ws?token=";
  // The target must be exactly this prefix followed by the token; anything after the token becomes
  // part of it and fails the lookup below.
  if (!h.target.starts_with(kPath)) return false;
  const std::string token = h.target.substr(kPath.size());
  if (!bridge_->page(token) || !outbox(token)) return false;
  // The tag ties the connection to one page load; socket_message, socket_opened and socket_closed
  // all look up the outbox by it.
  conn.tag = token;
  return true;
}

void WebHost::socket_opened(const std::shared_ptr<WebSocketConnection>& conn) {
  auto box = outbox(conn->tag);
  // The page's outbox can be gone by the time the socket opens, and then the connection is closed.
  if (!box) return conn->close();
  std::deque<std::string> waiting;
  {
    std::lock_guard l(box->mutex);
    // A newer socket for the same load replaces and closes the old one.
    if (box->socket) box->socket->close();
    box->socket = conn;
    // Queued messages are taken under the lock and sent after it is released, in their original
    // order.
    waiting.swap(box->queue);
    ++box->generation;  // an event stream of the same load steps aside
  }
  box->wake.notify_all();
  for (const auto& m : waiting) conn->send_text(m);
}

void WebHost::socket_message(const std::shared_ptr<WebSocketConnection>& conn, std::string text) {
  auto parsed = app::parse_call_message(text);
  if (!parsed) {
    // A message that cannot be parsed has no id to answer, so the reply uses id 0.
    conn->send_text(app::reply_message(0, app::reject_text(parsed.error())));
    return;
  }
  const std::uint64_t id = parsed->id;
  // The responder keeps the connection alive by its shared pointer until the bridge answers.
  auto respond = [conn, id](commands::CallAnswer a) { conn->send_text(app::reply_message(id, a)); };
  // The socket belongs to one page load: its calls carry that load's token.
  if (!same_secret(parsed->token, conn->tag)) return respond(app::reject_text(app::acl_refusal_text(parsed->cmd)));
  bridge_->call(app::CallSource{true, true}, conn->tag, std::move(parsed->cmd), std::move(parsed->args), respond);
}

void WebHost::socket_closed(const std::shared_ptr<WebSocketConnection>& conn) {
  auto box = outbox(conn->tag);
  if (!box) return;
  std::lock_guard l(box->mutex);
  // Cleared only when this is still the current socket, so the close of a replaced socket does not
  // detach the one that replaced it.
  if (box->socket == conn) box->socket = nullptr;
}

void WebHost::handle_ipc(const httplib::Request& req, httplib::Response& res) {
  // The first source flag records whether the request's Origin is the app origin.
  const app::CallSource source{req.get_header_value("Origin") == origin(), true};
  // The promise is shared so the bridge's callback can still set it after this handler has
  // returned 503.
  auto promise = std::make_shared<std::promise<std::string>>();
  auto future = promise->get_future();
  bridge_->handle_message(source, req.body, [promise](std::string reply) { promise->set_value(std::move(reply)); });
  // Checks for shutdown every 500 ms so a call that never answers does not hold its pool thread
  // through stop.
  while (future.wait_for(std::chrono::milliseconds(500)) != std::future_status::ready) {
    if (stopping_.load()) {
      res.status = 503;
      res.set_content("the application is shutting down", "text/plain; charset=utf-8");
      return;
    }
  }
  res.set_header("Cache-Control", "no-store");
  res.set_content(future.get(), "text/plain; charset=utf-8");
}

void WebHost::handle_page(const httplib::Request& req, httplib::Response& res) {
  const std::string range = req.get_header_value("Range");
  app::ServeOptions options;
  // The content security policy of the context is applied, with this host's origins added below.
  options.policy = context_.csp;
  const std::string own = origin();
  options.origin = own;
  // The transport needs its own origins: commands and events go to this origin, local
  // files come from the asset port.
  options.host_sources.extra = {{"connect-src", own},
                                {"connect-src", socket_origin()},
                                {"img-src", asset_origin()},
                                {"media-src", asset_origin()},
                                {"frame-src", asset_origin()}};
  if (!range.empty()) options.range = range;
  options.log = [](app::LogLevel level, const std::string& text) {
    if (level == app::LogLevel::Error) std::fprintf(stderr, "quorvane-web: %s\n", text.c_str());
  };
  // The asset rules answer Range themselves, so the library's parsed ranges are cleared to keep it
  // from cutting the body a second time.
  const_cast<httplib::Request&>(req).ranges.clear();  // ranges are answered by the asset rules
  auto r = app::serve_embedded_asset(context_.assets, target_path(req), options);
  // A 404 carries only the error text, not the asset headers.
  if (r.status == 404) {
    res.status = 404;
    res.set_content(r.error, "text/plain; charset=utf-8");
    return;
  }
  res.status = r.status;
  for (const auto& [k, v] : r.headers) res.set_header(k, v);
  res.set_header("Cache-Control", "no-cache");
  res.set_content(std::move(r.body), r.mime);
}

void WebHost::handle_asset(const httplib::Request& req, httplib::Response& res) {
  const std::string range = req.get_header_value("Range");
  app::AssetRequest request;
  request.path = target_path(req);
  if (!range.empty()) request.range = range;
  const std::string own = origin();
  request.origin = own;
  // Ranges are answered by the asset rules, not by the HTTP library a second time.
  const_cast<httplib::Request&>(req).ranges.clear();
  // Shared so the content provider, which runs after this function returns, keeps the response and
  // its file open.
  auto r = std::make_shared<app::AssetFileResponse>(app::serve_asset_protocol(scope_, request));
  res.status = r->status;
  std::string content_type = "application/octet-stream";
  // Content-Type is taken out and passed with the body instead of as a header; every other header
  // is copied as it is.
  for (const auto& [k, v] : r->headers) {
    if (k == "Content-Type") {
      content_type = v;
    } else {
      res.set_header(k, v);
    }
  }
  // An error answer is sent as a plain body with its status.
  if (!r->error.empty()) {
    res.set_content(r->error, content_type);
    return;
  }
  res.set_content_provider(
      static_cast<std::size_t>(r->content_length), content_type,
      [r](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        // Find the piece holding `offset` and send at most 256 KiB of it.
        std::uint64_t at = 0;
        // Example with a 10 byte literal piece and then a 1000 byte file piece, at offset 50 and
        // length 2000: the first piece is passed (at becomes 10), the second holds it with inner
        // 40, and n is min(960, 2000, 262144) = 960, read from the file at piece.offset + 40.
        for (const auto& piece : r->body) {
          const std::uint64_t size = piece.from_file ? piece.length : piece.literal.size();
          if (offset < at + size) {
            const std::uint64_t inner = offset - at;
            const std::uint64_t n = std::min<std::uint64_t>({size - inner, length, 256 * 1024});
            if (!piece.from_file) return sink.write(piece.literal.data() + inner, static_cast<std::size_t>(n));
            auto bytes = r->file->read(piece.offset + inner, n);
            // A failed or empty read returns false, which ends the response.
            if (!bytes || bytes->empty()) return false;
            return sink.write(bytes->data(), bytes->size());
          }
          at += size;
        }
        // An offset past every piece also ends the response.
        return false;
      });
}

void WebHost::handle_dialog_answer(const httplib::Request& req, httplib::Response& res) {
  if (req.get_header_value("Origin") != origin()) return forbid(res);
  auto body = json::parse(req.body);
  // The body must be an object with an unsigned numeric id and a string token; anything else is
  // 400.
  if (!body || !body->is_object() || !body->contains("id") || !(*body)["id"].is_number_unsigned() ||
      !body->contains("token") || !(*body)["token"].is_string()) {
    res.status = 400;
    res.set_content("malformed dialog answer", "text/plain; charset=utf-8");
    return;
  }
  PendingDialog pending;
  {
    std::lock_guard l(dialog_mutex_);
    auto it = pending_dialogs_.find((*body)["id"].get<std::uint64_t>());
    // An unknown id or a token other than the one of the page that asked gives 403, and the
    // pending entry is kept for the right answer.
    if (it == pending_dialogs_.end() || !same_secret(it->second.token, (*body)["token"].get<std::string>())) {
      return forbid(res);
    }
    pending = std::move(it->second);
    pending_dialogs_.erase(it);
  }
  // A missing value counts as null, which answer_dialog resolves as null with no paths.
  const Json value = body->contains("value") ? (*body)["value"] : Json(nullptr);
  answer_dialog(value, pending.save, pending.respond);
  res.set_content("null", "application/json");
}

void WebHost::push_dialog_answer(Json answer) {
  std::lock_guard l(dialog_mutex_);
  dialog_queue_.push_back(std::move(answer));
}

void WebHost::answer_dialog(const Json& answer, bool save, const commands::Responder& respond) {
  std::vector<std::string> paths;
  // A string is one path and an array (only for open) is many; null resolves as null, and any
  // other shape is rejected.
  if (answer.is_string()) {
    paths.push_back(answer.get<std::string>());
  } else if (answer.is_array() && !save) {
    for (const auto& p : answer) {
      if (!p.is_string()) return respond(app::reject_text("dialog answer must be a path or a list of paths"));
      paths.push_back(p.get<std::string>());
    }
  } else if (!answer.is_null()) {
    return respond(app::reject_text("dialog answer must be a path or a list of paths"));
  }
  for (const auto& p : paths) {
    // Every path must start with '/'; the first one that fails rejects the whole answer and
    // nothing is resolved.
    if (!p.starts_with('/')) return respond(app::reject_text("路径必须是绝对路径：" + p));
#ifdef QV_HAVE_GRANTS
    // What the user picked is granted to the running program.
    if (auto granted = workspace::grant_path(p); !granted) {
      return respond(app::reject_text(granted.error().message + "（" + p + "）"));
    }
#endif
  }
  // The answer is resolved in the same shape the page or test sent it.
  respond(app::resolve_json(answer));
}

Status WebHost::create_pet_window() {
  std::lock_guard l(windows_mutex_);
  // Calling it again when the pet window exists changes nothing and still succeeds.
  for (const auto& w : windows_)
    if (w->label() == "pet") return {};
  windows_.push_back(std::make_unique<WebWindow>("pet", kPetGeometry));
  return {};
}

WebWindow* WebHost::web_window(std::string_view label) {
  std::lock_guard l(windows_mutex_);
  // Windows are found by label; nullptr means no window has that label.
  for (const auto& w : windows_)
    if (w->label() == label) return w.get();
  return nullptr;
}

// ---- AppHandle ---------------------------------------------------------------------

void WebHost::emit_all(std::string_view event, std::string_view payload_json) {
  bridge_->emit_all(event, payload_json);
}

void WebHost::emit_to(std::string_view label, std::string_view event, std::string_view payload_json) {
  bridge_->emit_to(label, event, payload_json);
}

Result<fs::path> WebHost::app_data_dir() {
  // The --data-dir option, when given, overrides the default directory.
  if (!options_.data_dir.empty()) return options_.data_dir;
  return default_app_data_dir();
}

WindowControl* WebHost::window(std::string_view label) { return web_window(label); }

std::shared_ptr<app::AppState> WebHost::managed_state() {
  std::lock_guard l(state_mutex_);
  return state_;
}

void WebHost::manage_state(std::shared_ptr<app::AppState> state) {
  std::lock_guard l(state_mutex_);
  state_ = std::move(state);
}

void WebHost::allow_scope_directory(const fs::path& dir, bool recursive) { scope_.allow_directory(dir, recursive); }
void WebHost::forbid_scope_directory(const fs::path& dir) { scope_.forbid_directory(dir); }

// ---- framework commands ------------------------------------------------------------

void WebHost::framework_command(const std::shared_ptr<app::PageSession>& page, std::string_view group,
                                std::string_view command, const Json& args, commands::Responder respond) {
  // Window and dialog commands go to their own handlers; the rest are answered here.
  if (group == "window") return window_command(page, command, args, std::move(respond));
  if (group == "dialog") return dialog_command(page, command, args, std::move(respond));
  if (group == "process" && command == "restart") {
    // A browser tab cannot restart the program; the pages load again instead.
    respond(app::resolve_json(nullptr));
    // The reply is sent first, then every page the bridge holds is told to reload.
    for (const auto& p : bridge_->pages()) p->push("{\"reload\":true}");
    return;
  }
  if (group == "updater") {
    // Outside the desktop application there is never an update.
    if (command == "check") return respond(app::resolve_json(nullptr));
    return respond(app::reject_text("no update is available in the web host"));
  }
  if (group == "webview") {
    WebWindow* w = web_window(page->label);
    // A page whose window is not found is answered with the main window's starting geometry.
    const WindowGeometry g = w ? *w->outer_geometry() : kMainGeometry;
    if (command == "get_all_webviews") {
      Json labels = Json::array();
      std::lock_guard l(windows_mutex_);
      for (const auto& win : windows_) labels.push_back(win->label());
      return respond(app::resolve_json(labels));
    }
    // The webview always fills its window, so its position is 0,0.
    if (command == "webview_position") return respond(app::resolve_json(Json{{"x", 0}, {"y", 0}}));
    if (command == "webview_size") return respond(app::resolve_json(window_size_json(g)));
    // A webview command not matched above falls through to the rejection at the end.
    if (command == "internal_toggle_devtools") return respond(app::resolve_json(nullptr));
  }
  if (group == "resources" && command == "close") return respond(app::resolve_json(nullptr));
  respond(app::reject_text("plugin:" + std::string(group) + "|" + std::string(command) +
                           " is not available in the web host"));
}

void WebHost::window_command(const std::shared_ptr<app::PageSession>& page, std::string_view command,
                             const Json& args, commands::Responder respond) {
  // A page acts on its own window only.
  WebWindow* w = web_window(page->label);
  if (!w) return respond(app::reject_text("window not found: " + page->label));
  // The geometry is read once at the start, so every reading below reports it as it was before
  // this command.
  const WindowGeometry g = *w->outer_geometry();
  const app::WindowConfig* config = context_.window(page->label);
  auto ok = [&](Json v) { respond(app::resolve_json(v)); };
  if (command == "get_all_windows") {
    Json labels = Json::array();
    std::lock_guard l(windows_mutex_);
    for (const auto& win : windows_) labels.push_back(win->label());
    return ok(labels);
  }
  if (command == "scale_factor") return ok(1.0);
  // No frame is modelled, so inner and outer position and size are the same.
  if (command == "inner_position" || command == "outer_position") return ok(window_position_json(g));
  if (command == "inner_size" || command == "outer_size") return ok(window_size_json(g));
  if (command == "is_maximized") return ok(w->is_maximized());
  if (command == "is_visible") return ok(w->is_visible());
  if (command == "is_fullscreen" || command == "is_minimized" || command == "is_always_on_top") return ok(false);
  if (command == "is_focused" || command == "is_enabled" || command == "is_decorated") return ok(true);
  if (command == "is_resizable" || command == "is_maximizable" || command == "is_minimizable" ||
      command == "is_closable") {
    return ok(true);
  }
  // The window's configured title, or the product name when the context has no configuration for
  // this label.
  if (command == "title") return ok(config ? config->title : context_.product_name);
  if (command == "current_monitor" || command == "primary_monitor" || command == "monitor_from_point") {
    return ok(monitor_json());
  }
  if (command == "available_monitors") return ok(Json::array({monitor_json()}));
  if (command == "cursor_position") return ok(Json{{"x", 0}, {"y", 0}});
  if (command == "theme") return ok("light");
  // Toggles from the current state; the window's stored geometry is kept for when it is
  // unmaximized.
  if (command == "internal_toggle_maximize") return w->maximize(!w->is_maximized()), ok(nullptr);
  if (command == "maximize") return w->maximize(true), ok(nullptr);
  if (command == "unmaximize") return w->maximize(false), ok(nullptr);
  if (command == "start_dragging") return ok(nullptr);
  if (command == "set_position") {
    auto x = int_arg(args, "x"), y = int_arg(args, "y");
    if (!x || !y) return respond(app::reject_text("invalid args for command `set_position`: expected x and y"));
    return w->set_position(*x, *y), ok(nullptr);
  }
  // Both commands share the same argument check, and only the applying call differs.
  if (command == "set_size" || command == "set_min_size") {
    auto width = int_arg(args, "width"), height = int_arg(args, "height");
    if (!width || !height) {
      return respond(app::reject_text("invalid args for command `" + std::string(command) +
                                      "`: expected width and height"));
    }
    if (command == "set_size") {
      w->set_size(*width, *height);
    } else {
      w->set_min_size(*width, *height);
    }
    return ok(nullptr);
  }
  respond(app::reject_text("plugin:window|" + std::string(command) + " is not available in the web host"));
}

void WebHost::dialog_command(const std::shared_ptr<app::PageSession>& page, std::string_view command,
                             const Json& args, commands::Responder respond) {
  const bool save = command == "save";
  if (!save && command != "open") return respond(app::reject_text("plugin:dialog|" + std::string(command) +
                                                                  " is not available in the web host"));
  // In test mode the oldest queued answer is used at once; an empty queue gives null.
  if (options_.test_dialogs) {
    Json answer = nullptr;
    {
      std::lock_guard l(dialog_mutex_);
      if (!dialog_queue_.empty()) {
        answer = std::move(dialog_queue_.front());
        dialog_queue_.pop_front();
      }
    }
    return answer_dialog(answer, save, respond);
  }
  // No native dialog in a browser: the page asks for a typed path and answers here.
  std::uint64_t id;
  {
    std::lock_guard l(dialog_mutex_);
    id = next_dialog_++;
    PendingDialog p;
    // The requesting page's token is stored, and handle_dialog_answer accepts the answer only with
    // that token.
    p.token = page->token;
    p.save = save;
    // directory defaults to false when the arguments leave it out.
    p.directory = args.value("directory", false);
    p.respond = std::move(respond);
    pending_dialogs_.emplace(id, std::move(p));
  }
  // The page gets the id to answer with, the kind, and the command's arguments unchanged; the
  // responder waits in pending_dialogs_ until handle_dialog_answer takes it.
  Json message{{"dialog", Json{{"id", id}, {"kind", save ? "save" : "open"}, {"options", args}}}};
  page->push(json::free_text(message));
}

}  // namespace qv::web
