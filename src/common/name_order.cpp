#include "common/name_order.hpp"

#include <unicode/ucol.h>

namespace common {

struct NameOrder::Collator {
  UCollator* handle = nullptr;
  ~Collator() {
    if (handle) ucol_close(handle);
  }
};

NameOrder::NameOrder(const std::string& locale) : collator_(std::make_unique<Collator>()) {
  UErrorCode status = U_ZERO_ERROR;
  // ICU takes "en_US" as well as "en-US"; without a locale it would use the process's own.
  collator_->handle = ucol_open(locale.empty() ? "root" : locale.c_str(), &status);
  if (U_FAILURE(status)) {
    status = U_ZERO_ERROR;
    collator_->handle = ucol_open("root", &status);
  }
  if (!collator_->handle) return;
  ucol_setStrength(collator_->handle, UCOL_PRIMARY);
  ucol_setAttribute(collator_->handle, UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
  // Composed and decomposed spellings of a name are the same name.
  ucol_setAttribute(collator_->handle, UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
}

NameOrder::~NameOrder() = default;

int NameOrder::compare(std::string_view a, std::string_view b) const {
  if (!collator_->handle) return a.compare(b);
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult result =
      ucol_strcollUTF8(collator_->handle, a.data(), static_cast<int32_t>(a.size()), b.data(),
                       static_cast<int32_t>(b.size()), &status);
  if (U_FAILURE(status)) return a.compare(b);
  return result == UCOL_LESS ? -1 : result == UCOL_GREATER ? 1 : 0;
}

}  // namespace common
