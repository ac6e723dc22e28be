#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

namespace quendaline {

class AtomicFile;

// What became of a body that passed its request's inline limit
// (APIRequest::inlineLimit); the answer then holds no body bytes.

// No output file was named: receiving stopped just past the limit.
struct BodyCutOff {
  friend bool operator==(const BodyCutOff&, const BodyCutOff&) = default;
};

// The named output file could not take the bytes (it could not be opened,
// or a write failed): receiving stopped there, and the file is as it was.
struct BodyNotWritten {
  friend bool operator==(const BodyNotWritten&, const BodyNotWritten&) = default;
};

// Every byte went into the named file's temporary file as it arrived;
// committing `file` puts it in place, and dropping it uncommitted leaves the
// old file as it was.
struct SpooledBody {
  std::shared_ptr<AtomicFile> file;  // written, not yet committed
  std::int64_t byteCount = 0;
  std::string sha256;  // of all the bytes, 64 lower-case hexadecimal digits

  friend bool operator==(const SpooledBody&, const SpooledBody&) = default;
};

using OversizedBody = std::variant<BodyCutOff, SpooledBody, BodyNotWritten>;

}  // namespace quendaline
