#include "api/CurlLibrary.h"

#include <dlfcn.h>

namespace quendaline {
namespace {

// The name of libcurl's ABI, the same for every build of version 7 and 8.
constexpr const char* libraryName = "libcurl.so.4";

template <class Function>
bool resolve(void* library, const char* name, Function& function) noexcept {
  function = reinterpret_cast<Function>(::dlsym(library, name));
  return function != nullptr;
}

const CurlLibrary* load() noexcept {
  // Lazy binding, as at program start: a run binds only the functions it calls.
  void* library = ::dlopen(libraryName, RTLD_LAZY | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  static CurlLibrary curl;
  auto global_init =
      reinterpret_cast<decltype(&::curl_global_init)>(::dlsym(library, "curl_global_init"));
  bool ok = global_init != nullptr && resolve(library, "curl_easy_init", curl.easy_init) &&
            resolve(library, "curl_easy_cleanup", curl.easy_cleanup) &&
            resolve(library, "curl_easy_reset", curl.easy_reset) &&
            resolve(library, "curl_easy_setopt", curl.easy_setopt) &&
            resolve(library, "curl_easy_getinfo", curl.easy_getinfo) &&
            resolve(library, "curl_multi_init", curl.multi_init) &&
            resolve(library, "curl_multi_cleanup", curl.multi_cleanup) &&
            resolve(library, "curl_multi_add_handle", curl.multi_add_handle) &&
            resolve(library, "curl_multi_remove_handle", curl.multi_remove_handle) &&
            resolve(library, "curl_multi_perform", curl.multi_perform) &&
            resolve(library, "curl_multi_info_read", curl.multi_info_read) &&
            resolve(library, "curl_multi_poll", curl.multi_poll) &&
            resolve(library, "curl_slist_append", curl.slist_append) &&
            resolve(library, "curl_slist_free_all", curl.slist_free_all) &&
            resolve(library, "curl_easy_nextheader", curl.easy_nextheader);
  // Looked up through libcurl's handle, which reaches the libraries it
  // depends on, so this is the libssl of libcurl's own connections.
  resolve(library, "SSL_CTX_set_info_callback", curl.ssl_ctx_set_info_callback);
  // A library that lacks a function or cannot initialise is not used; it
  // stays loaded, as libcurl may not be unloaded once initialised.
  if (!ok || global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
  return &curl;
}

}  // namespace

const CurlLibrary* CurlLibrary::get() noexcept {
  static const CurlLibrary* const loaded = load();
  return loaded;
}

}  // namespace quendaline
