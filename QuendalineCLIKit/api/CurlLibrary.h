#pragma once

#include <curl/curl.h>

// libssl's types, for the one function of it used; nothing of libssl is linked.
struct ssl_st;
struct ssl_ctx_st;

namespace quendaline {

// libcurl, loaded when the first request is sent rather than when the
// program starts. libcurl brings some thirty libraries with it (TLS, HTTP/2,
// IDN, Kerberos, LDAP, SSH...), and loading them costs more than everything
// else a run without a request does; commands that send nothing never pay
// for them.
struct CurlLibrary {
  // The library with every function resolved and curl_global_init done, or
  // null when it cannot be loaded. Loaded once per process, thread-safely.
  static const CurlLibrary* get() noexcept;

  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_reset) easy_reset;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_easy_nextheader) easy_nextheader;

  // OpenSSL's SSL_CTX_set_info_callback, from the libssl that libcurl loaded
  // (so the program never loads one of its own); null when libcurl's TLS is
  // not OpenSSL's.
  using TLSInfoCallback = void (*)(const ssl_st* ssl, int where, int value);
  void (*ssl_ctx_set_info_callback)(ssl_ctx_st* context, TLSInfoCallback callback);
};

}  // namespace quendaline
