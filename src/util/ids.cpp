/*
 * Makes random UUIDs and checks by character position, without parsing, that text has the form
 * they are written in.
 */
#include "util/ids.hpp"

#include <mutex>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace qm {

std::string new_uuid_v4() {
  // One generator per thread, so concurrent calls need no lock.
  thread_local boost::uuids::random_generator gen;
  return boost::uuids::to_string(gen());
}

bool is_canonical_uuid_v4(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < 36; ++i) {
    char c = s[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  if (s[14] != '4') return false;
  // The variant's top bits are 10, leaving 8 to b.
  char v = s[19];
  return v == '8' || v == '9' || v == 'a' || v == 'b';
}

}  // namespace qm
