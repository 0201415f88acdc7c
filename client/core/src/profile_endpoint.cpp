// The signed-in account's own record: an authorised GET of "/me".

#include "zuvavir/core/api.hpp"

namespace zuvavir::core {

std::expected<MeData, ApiError> ApiClient::me() { return get_record<MeData>("/me"); }

}  // namespace zuvavir::core
