/*
 * Switches the calling thread to a C numeric locale for the object's lifetime, then puts the
 * earlier locale back.
 */
#include "CNumericLocale.h"

#include <locale.h>

namespace plim {

StCNumericLocale::StCNumericLocale()
{
	static const locale_t sCLocale = newlocale(LC_NUMERIC_MASK, "C", locale_t(0));
	if (sCLocale != locale_t(0))
		fPrevious = static_cast<void*>(uselocale(sCLocale));
}

StCNumericLocale::~StCNumericLocale()
{
	if (fPrevious != nullptr)
		uselocale(static_cast<locale_t>(fPrevious));
}

}  // namespace plim
