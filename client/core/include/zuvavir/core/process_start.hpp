#pragma once
// What a program of the console sets up first thing in main, before any
// thread starts: OpenSSL's and libcurl's heap functions become wiping ones
// and libcurl is initialised. OpenSSL takes memory functions only before its
// first allocation, libcurl's global initialisation is not thread-safe, and
// the server-address normaliser already calls into libcurl.

namespace zuvavir::core {

// Runs once per process; later calls only repeat the answer. False when
// OpenSSL had already allocated, so what it frees would not be wiped (a
// program then refuses to start). Aborts when libcurl cannot be initialised.
// A test suite that never calls it still gets libcurl initialised, with the
// wiping functions, when its first API client is built.
[[nodiscard]] bool start_libraries();

}  // namespace zuvavir::core
