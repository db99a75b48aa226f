#pragma once
// A shared library opened on first use instead of linked, for libraries most
// documents never need: mapping them costs every process start-up time.
// Callers keep one per process (a function-local static) and never close it:
// what they bind may be in use on other threads until the process ends.

#include <dlfcn.h>

#include <string>

namespace vostrel::pdf {

class DeferredLibrary {
 public:
  explicit DeferredLibrary(const char* soname) : soname_(soname), handle_(dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {
    if (!handle_) {
      const char* why = dlerror();
      error_ = std::string(soname_) + " could not be loaded" + (why ? std::string(": ") + why : "");
    }
  }

  // F is the entry point's type taken from the library's own header
  // (decltype(&name)), so a changed signature fails to compile. A missing
  // symbol leaves `out` null and names itself in error() if nothing did before.
  template <class F>
  void bind(const char* name, F& out) {
    out = handle_ ? reinterpret_cast<F>(dlsym(handle_, name)) : nullptr;
    if (!out && error_.empty()) error_ = std::string(soname_) + " lacks " + name;
  }

  // Empty while the library loaded and every bound entry point was found.
  const std::string& error() const { return error_; }

 private:
  const char* soname_;
  void* handle_;
  std::string error_;
};

}  // namespace vostrel::pdf
