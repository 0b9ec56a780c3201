/*
 * Sorts error codes into missing-entry and permission kinds by comparing them with portable
 * std::errc conditions, so any category that maps onto those conditions matches.
 */
#include "platform/filesystem.h"

namespace dirlane::platform {

bool is_missing_entry_error(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory ||
         error == std::errc::bad_file_descriptor || error == std::errc::too_many_symbolic_link_levels;
}

bool is_permission_error(const std::error_code& error) {
  return error == std::errc::permission_denied || error == std::errc::operation_not_permitted;
}

}  // namespace dirlane::platform
