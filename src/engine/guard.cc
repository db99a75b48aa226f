#include "engine/guard.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace vostrel::engine {
namespace {

thread_local uint64_t t_parser_depth = 0;
std::atomic<bool> g_hook_installed{false};
std::once_flag g_hook_once;

void write_stderr(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

[[noreturn]] void on_terminate() {
  // A Panic was already reported where it was raised; anything else is
  // reported here, without a site, unless it escaped from inside a guard.
  if (std::exception_ptr current = std::current_exception(); current && t_parser_depth == 0) {
    try {
      std::rethrow_exception(current);
    } catch (const Panic&) {
    } catch (const std::exception& e) {
      write_stderr(panic_report({}, 0, 0, std::string_view(e.what())));
    } catch (...) {
      write_stderr(panic_report({}, 0, 0, std::nullopt));
    }
  }
  std::abort();
}

}  // namespace

uint64_t parser_depth() { return t_parser_depth; }

ParserDepthGuard::ParserDepthGuard() { ++t_parser_depth; }
ParserDepthGuard::~ParserDepthGuard() { --t_parser_depth; }

std::string panic_report(std::string_view file, uint32_t line, uint32_t column,
                         std::optional<std::string_view> message) {
  std::string out = "panicked at ";
  out += file.empty() ? std::string_view("<unknown>") : file;
  out += ':';
  out += std::to_string(line);
  out += ':';
  out += std::to_string(column);
  if (message) {
    out += ":\n";
    out += *message;
  }
  out += '\n';
  return out;
}

void panic(std::string message, std::source_location where) {
  if (g_hook_installed.load(std::memory_order_acquire) && t_parser_depth == 0) {
    write_stderr(panic_report(where.file_name(), where.line(), where.column(), message));
  }
  throw Panic(std::move(message), where);
}

void install_panic_hook() {
  std::call_once(g_hook_once, [] {
    std::set_terminate(on_terminate);
    g_hook_installed.store(true, std::memory_order_release);
  });
}

bool panic_hook_installed() { return g_hook_installed.load(std::memory_order_acquire); }

}  // namespace vostrel::engine
