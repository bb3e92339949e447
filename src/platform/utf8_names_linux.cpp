/*
 * Switches the calling thread to a copy of its locale whose character type is C.UTF-8, and puts
 * the earlier locale back at scope end.
 */
#include "platform/utf8_names.h"

#include <locale.h>

namespace zyq::platform {

Utf8NamesScope::Utf8NamesScope() {
  // uselocale with a zero argument only queries the thread's locale.
  const locale_t current = ::uselocale(static_cast<locale_t>(0));
  const locale_t base = current == LC_GLOBAL_LOCALE ? ::duplocale(LC_GLOBAL_LOCALE) : ::duplocale(current);
  // When a step fails, the thread keeps its locale, utf8_ stays null and the destructor does
  // nothing.
  if (base == static_cast<locale_t>(0)) return;
  const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", base);
  if (utf8 == static_cast<locale_t>(0)) {
    ::freelocale(base);
    return;
  }
  utf8_ = utf8;
  previous_ = ::uselocale(utf8);
}

Utf8NamesScope::~Utf8NamesScope() {
  if (utf8_ == nullptr) return;
  ::uselocale(static_cast<locale_t>(previous_));
  ::freelocale(static_cast<locale_t>(utf8_));
}

}  // namespace zyq::platform
