// quorvant-backend --settings PATH: the back-end stand-in on loopback.
#include "service.hpp"

#include <csignal>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <iostream>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>

int main(int argc, char **argv) {
  std::string settings_path;
  bool print_config = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--print-config") print_config = true;
    else if (a == "--settings" && i + 1 < argc) settings_path = argv[++i];
    else if (a.rfind("--settings=", 0) == 0) settings_path = a.substr(11);
  }
  if (settings_path.empty()) {
    if (const char *env = std::getenv("QUORVANT_SETTINGS")) settings_path = env;
  }
  if (settings_path.empty()) {
    std::cerr << "usage: quorvant-backend [--print-config] --settings PATH" << std::endl;
    return 2;
  }
  if (print_config) {
    // For service.sh: the data folder and address, resolved as the service resolves them.
    try {
      const auto s = backend::load_settings(settings_path);
      std::cout << s.data_dir.string() << "\n" << s.host << "\n" << s.port << std::endl;
      return 0;
    } catch (const std::exception &e) {
      std::cerr << "quorvant-backend: " << e.what() << std::endl;
      return 1;
    }
  }

  // SIGINT and SIGTERM are taken by one thread that stops the server cleanly.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  ::umask(077); // the data folder holds keys and account data

  try {
    backend::Service service(backend::load_settings(settings_path));
    httplib::Server server;
    // SO_REUSEADDR only: the library's default SO_REUSEPORT would let a second back end
    // share the port and answer half of the requests from other data.
    // TCP_NODELAY (inherited by accepted sockets): a reply's header and body go out in two
    // writes, and Nagle would hold the second until the client's delayed ACK, 40 ms later.
    server.set_socket_options([](socket_t sock) {
      int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
      setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
    });
    // Requests run side by side; a slow or idle client holds one worker for at most the
    // read timeout between two of its bytes, and there are enough workers that a few
    // dozen of them leave the rest answering.
    server.new_task_queue = [] { return new httplib::ThreadPool(128); };
    server.set_read_timeout(5);
    server.set_write_timeout(5);
    server.set_keep_alive_timeout(5);
    service.install(server);
    const auto &s = service.settings();
    int port = s.port;
    if (port == 0) port = server.bind_to_any_port(s.host);
    else if (!server.bind_to_port(s.host, port)) port = -1;
    if (port <= 0) {
      std::cerr << "cannot listen on " << s.host << ":" << s.port << std::endl;
      return 1;
    }
    std::thread stopper([&] {
      int sig = 0;
      sigwait(&stop_signals, &sig);
      server.stop();
    });
    stopper.detach();
    std::cout << "quorvant-backend listening on " << s.host << ":" << port
              << (s.test_mode ? " (test mode)" : "") << std::endl;
    server.listen_after_bind();
    std::cout << "quorvant-backend stopped" << std::endl;
  } catch (const std::exception &e) {
    std::cerr << "quorvant-backend: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
