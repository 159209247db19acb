// The scope that reads and writes reals with the C conventions: it puts the C numeric locale on
// the current thread and gives the thread back the locale it had, also when scopes nest.

#include <gtest/gtest.h>

#include <cstdio>
#include <locale.h>

#include "CNumericLocale.h"

using namespace plim;

TEST(CNumericLocale, ScopesUseThePointAndRestoreTheThreadLocale)
{
	const locale_t before = uselocale(locale_t(0));
	locale_t inner = locale_t(0);
	{
		StCNumericLocale outer;
		inner = uselocale(locale_t(0));
		EXPECT_NE(inner, before);
		{
			StCNumericLocale nested;
			double value = 0.0;
			EXPECT_EQ(std::sscanf("2.5", "%lf", &value), 1);
			EXPECT_DOUBLE_EQ(value, 2.5);
			char text[16] = {};
			std::snprintf(text, sizeof(text), "%.1f", 0.5);
			EXPECT_STREQ(text, "0.5");
		}
		EXPECT_EQ(uselocale(locale_t(0)), inner);
	}
	EXPECT_EQ(uselocale(locale_t(0)), before);
}
