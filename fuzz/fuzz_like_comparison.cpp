// Collated comparison of texts, plain and with the LIKE wild char: the input is cut at its first
// zero byte into a text and a pattern. Equality and comparison must agree (a text equal to the
// pattern compares as equal, and back), for either weight of diacritics and, for LIKE, with a
// wild char in the middle of the pattern taken as one and taken literally; a plain comparison
// must agree with itself when the texts are swapped.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "VCollator.h"
#include "VIntlMgr.h"

using namespace plim;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	fuzz::InitToolbox();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize)
{
	const std::vector<std::string> pieces = fuzz::Pieces(inData, inSize, 2);
	const VString text = fuzz::TextOf(reinterpret_cast<const uint8_t*>(pieces[0].data()), pieces[0].size());
	const VString pattern = pieces.size() > 1 ? fuzz::TextOf(reinterpret_cast<const uint8_t*>(pieces[1].data()), pieces[1].size())
											  : VString();
	VIntlMgr* manager = VIntlMgr::GetCurrentIntlManager();
	VCollator* collator = manager != nullptr ? manager->GetCollator() : nullptr;
	const uint8 options = collator != nullptr ? collator->GetOptions() : 0;
	for (bool diacritical : {false, true})
	{
		for (uint8 literal : {uint8(0), VCollator::kOptionWildCharInMiddleIsLiteral})
		{
			if (collator == nullptr && literal != 0)
				continue;
			if (collator != nullptr)
				collator->SetOptions(uint8((options & ~VCollator::kOptionWildCharInMiddleIsLiteral) | literal));
			const bool likeEqual = text.EqualToString_Like(pattern, diacritical);
			const bool likeCompared = text.CompareToString_Like(pattern, diacritical) == CompareResult_Equal;
			if (collator != nullptr)
				collator->SetOptions(options);
			if (likeEqual != likeCompared)
				fuzz::Broken(literal != 0 ? "LIKE equality and LIKE comparison disagree (middle literal)"
										  : "LIKE equality and LIKE comparison disagree",
							 fuzz::UTF8Of(text) + "\n" + fuzz::UTF8Of(pattern));
		}
		const bool equal = text.EqualToString(pattern, diacritical);
		const CompareResult forward = text.CompareToString(pattern, diacritical);
		const CompareResult backward = pattern.CompareToString(text, diacritical);
		if (equal != (forward == CompareResult_Equal) || int(forward) != -int(backward))
			fuzz::Broken("collated equality and comparison disagree", fuzz::UTF8Of(text) + "\n" + fuzz::UTF8Of(pattern));
	}
	return 0;
}
