// The process's international manager on the program's own threads: eight plain std::threads,
// started together, get from searches, comparisons and the calendar names the answers that one
// thread gets from the same calls.

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "IntlTestSupport.h"
#include "VIntlMgr.h"
#include "VString.h"
#include "VTime.h"
#include "VValue.h"

using namespace plim;
using plim::test::ToUTF8;

namespace {

constexpr int kThreads = 8;

// Installs a new manager as the process's for one test, and puts the previous one back.
class ProcessManager
{
public:
	ProcessManager(DialectCode inDialect, DialectCode inCollatorDialect)
		: fPrevious(VIntlMgr::RetainProcessIntlManager()), fManager(VIntlMgr::Create(inDialect, inCollatorDialect, 1))
	{
		VIntlMgr::SetProcessIntlManager(fManager);
	}
	~ProcessManager()
	{
		VIntlMgr::SetProcessIntlManager(fPrevious);
		if (fPrevious != nullptr)
			fPrevious->Release();
		if (fManager != nullptr)
			fManager->Release();
	}
	ProcessManager(const ProcessManager&) = delete;
	ProcessManager& operator=(const ProcessManager&) = delete;
	VIntlMgr* Get() const { return fManager; }

private:
	VIntlMgr* fPrevious;
	VIntlMgr* fManager;
};

// Runs inWork on kThreads plain threads released at once; returns what each thread answered.
template <class Work>
std::vector<std::vector<std::string>> OnPlainThreads(Work inWork)
{
	std::vector<std::vector<std::string>> answers(kThreads);
	std::latch start(kThreads);
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; ++t)
	{
		threads.emplace_back([&, t] {
			start.arrive_and_wait();
			answers[size_t(t)] = inWork();
		});
	}
	for (std::thread& thread : threads)
		thread.join();
	return answers;
}

// Every search and comparison that goes through the current manager's collator, over texts with
// accents, cases, full-width forms and ignorable units, each answer written as a text. The
// comparisons with and without diacritics alternate, as two callers' would.
std::vector<std::string> SearchesAndComparisons()
{
	struct Case
	{
		const char16_t* fText;
		const char16_t* fPattern;
	};
	static const Case kCases[] = {
		{u"Élégance et résumé du garçon", u"resume"},
		{u"Élégance et résumé du garçon", u"Résumé"},
		{u"naïve façade, cœur de Noël", u"NOEL"},
		{u"ＡＢＣ full width abc", u"abc"},
		{u"déjà vu déjà", u"deja"},
		{u"über\u0001alles", u"ÜBERALLES"},
		{u"forêt", u"foret"},
		{u"a", u"b"},
	};
	VIntlMgr* manager = VIntlMgr::GetCurrentIntlManager();
	std::vector<std::string> answers;
	for (int round = 0; round < 40; ++round)
	{
		for (const Case& c : kCases)
		{
			const VString text(c.fText);
			const VString pattern(c.fPattern);
			VString like(pattern);
			like.AppendUniChar(u'@');
			like.Insert(u'@', 1);
			for (const bool diacritical : {false, true})
			{
				std::string a;
				int32 length = 0;
				a += std::to_string(text.Find(pattern, 1, diacritical, &length)) + ":" + std::to_string(length);
				a += text.BeginsWith(pattern, diacritical) ? " B" : " b";
				a += text.EqualToString_Like(like, diacritical) ? " L" : " l";
				a += " " + std::to_string(int(text.CompareToString(pattern, diacritical)));
				a += " " + std::to_string(int(pattern.CompareToString(text, !diacritical)));
				VCompareOptions options;
				options.SetDiacritical(diacritical);
				a += manager->FindWord(text, pattern, options) ? " W" : " w";
				std::vector<std::pair<int, int>> found;
				manager->FindStrings(text, pattern, eFindStringMode_All, diacritical, found);
				for (const auto& f : found)
					a += " " + std::to_string(f.first) + "+" + std::to_string(f.second);
				answers.push_back(a);
			}
		}
	}
	return answers;
}

// Month and day names, and a date, from the current manager, in both lengths.
std::vector<std::string> CalendarNames()
{
	VIntlMgr* manager = VIntlMgr::GetCurrentIntlManager();
	std::vector<std::string> answers;
	VString name;
	for (const bool abbreviated : {false, true})
	{
		for (int month = 1; month <= 12; ++month)
		{
			manager->GetMonthName(month, abbreviated, name);
			answers.push_back(ToUTF8(name));
		}
		for (int day = 0; day <= 6; ++day)
		{
			manager->GetWeekDayName(day, abbreviated, name);
			answers.push_back(ToUTF8(name));
		}
	}
	VTime time;
	time.FromUTCTime(2024, 3, 5, 10, 20, 30, 0);
	VString date;
	manager->FormatDate(time, date, eOS_LONG_FORMAT, true);
	answers.push_back(ToUTF8(date));
	return answers;
}

}  // namespace

TEST(IntlPlainThreads, SearchesAndComparisonsAnswerAsOnOneThread)
{
	ProcessManager process(1036, 1036);
	ASSERT_NE(process.Get(), nullptr);
	ASSERT_EQ(VIntlMgr::GetCurrentIntlManager(), process.Get());
	const std::vector<std::string> expected = SearchesAndComparisons();
	ASSERT_FALSE(expected.empty());
	// The comparisons are collated: an accent-blind search finds the accented word.
	EXPECT_EQ(VString(u"Élégance et résumé").Find(VString(u"resume"), 1, false), 13);
	for (const std::vector<std::string>& answers : OnPlainThreads(SearchesAndComparisons))
	{
		ASSERT_EQ(answers.size(), expected.size());
		int wrong = 0;
		for (size_t i = 0; i < answers.size(); ++i)
			wrong += answers[i] != expected[i] ? 1 : 0;
		EXPECT_EQ(wrong, 0);
	}
}

// A fresh process manager loads its names and locale on first use: whichever thread asks first
// fills them, once, while the others read them. Its collator is of another dialect, so that the
// manager's own locale is not yet made either.
TEST(IntlPlainThreads, CalendarNamesOfAFreshManagerFillOnceOnAnyThread)
{
	std::vector<std::string> expected;
	{
		ProcessManager process(1036, 1033);
		ASSERT_NE(process.Get(), nullptr);
		expected = CalendarNames();
	}
	ASSERT_EQ(expected.front(), "janvier");
	for (int round = 0; round < 10; ++round)
	{
		ProcessManager process(1036, 1033);
		ASSERT_NE(process.Get(), nullptr);
		for (const std::vector<std::string>& answers : OnPlainThreads(CalendarNames))
			EXPECT_EQ(answers, expected);
	}
}
