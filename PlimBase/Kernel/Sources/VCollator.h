#pragma once
// The collator through which every collated comparison, equality test and search of text runs.
// `VCollator` is the abstract collator with LIKE matching (a pattern in which the wild char
// stands for any run of characters); `VCollator_system` collates with the platform's
// locale-aware comparison. Texts are UTF-16 units with a length; `diacritical` true means case
// and diacritics count, false means case, diacritics and width are ignored. An international
// manager owns one collator. The process's manager is shared by the program's plain threads:
// its comparisons and searches may run on any number of threads at once, and give each the
// answer one thread would get; its wild char and options are set before it is shared.

#include "PlimTypes.h"
#include "VObject.h"
#include "XMacStringCompare.h"

namespace plim {

class VString;
class VIntlMgr;
using DialectCode = uint32;

class VCollator : public VObject, public IRefCountable
{
public:
	static constexpr UniChar sDefaultWildChar = u'@';
	// Options byte: takes a wild char in the middle of a LIKE pattern literally.
	static constexpr uint8 kOptionWildCharInMiddleIsLiteral = 0x02;

	~VCollator() override;

	virtual int CompareString(const UniChar* inText1, int inSize1, const UniChar* inText2, int inSize2,
							  bool inWithDiacritics) = 0;
	virtual bool EqualString(const UniChar* inText1, int inSize1, const UniChar* inText2, int inSize2,
							 bool inWithDiacritics) = 0;
	// The 1-based position of the first (last) occurrence, 0 when none; outLengthFound (may be
	// null) receives the number of text units matched.
	virtual int FindString(const UniChar* inText, int inTextSize, const UniChar* inPattern, int inPatternSize,
						   bool inWithDiacritics, int* outLengthFound) = 0;
	virtual int ReversedFindString(const UniChar* inText, int inTextSize, const UniChar* inPattern, int inPatternSize,
								   bool inWithDiacritics, int* outLengthFound) = 0;
	virtual bool BeginsWithString(const UniChar* inText, int inTextSize, const UniChar* inPattern, int inPatternSize,
								  bool inWithDiacritics, int* outLengthFound);
	virtual bool EndsWithString(const UniChar* inText, int inTextSize, const UniChar* inPattern, int inPatternSize,
								bool inWithDiacritics, int* outLengthFound);
	virtual VCollator* Clone() const = 0;
	virtual void SetWildChar(UniChar inWildChar);
	virtual void GetStringComparisonAlgorithmSignature(VString& outSignature) const = 0;
	virtual void Reset();
	virtual int _CompareString_Like_IgnoreWildCharInMiddle(const UniChar* inText, int inTextSize,
														   const UniChar* inPattern, int inPatternSize,
														   bool inWithDiacritics);
	virtual int _CompareString_Like_SupportWildCharInMiddle(const UniChar* inText, int inTextSize,
															const UniChar* inPattern, int inPatternSize,
															bool inWithDiacritics);

	// 0 when the text matches the pattern.
	int CompareString_Like(const UniChar* inText, int inTextSize, const UniChar* inPattern, int inPatternSize,
						   bool inWithDiacritics);
	bool EqualString_Like(const UniChar* inText, int inTextSize, const UniChar* inPattern, int inPatternSize,
						  bool inWithDiacritics);
	// Whether a prefix search in a sorted index may serve the pattern.
	bool IsPatternCompatibleWithDichotomyAndDiacritics(const UniChar* inPattern, int inSize) const;

	UniChar GetWildChar() const { return fWildChar; }
	DialectCode GetDialectCode() const { return fDialect; }
	uint8 GetOptions() const { return fOptions; }
	void SetOptions(uint8 inOptions) { fOptions = inOptions; }

protected:
	explicit VCollator(DialectCode inDialect);
	VCollator(const VCollator& inOther);
	VCollator& operator=(const VCollator&) = delete;

	// The start of the last occurrence, found by repeated forward searches that may overlap;
	// 0 when none.
	int _FindLast(const UniChar* inText, int inTextSize, const UniChar* inPattern, int inPatternSize,
				  bool inWithDiacritics, int* outLengthFound);

private:
	DialectCode fDialect;
	UniChar fWildChar;
	uint8 fOptions;
};

class VCollator_system : public VCollator
{
public:
	// With a manager, shares its platform locale; without, makes the locale of the dialect's
	// BCP 47 tag. Null when the platform cannot collate.
	static VCollator_system* Create(DialectCode inDialect, VIntlMgr* inManager);

	~VCollator_system() override;

	int CompareString(const UniChar* inText1, int inSize1, const UniChar* inText2, int inSize2,
					  bool inWithDiacritics) override;
	bool EqualString(const UniChar* inText1, int inSize1, const UniChar* inText2, int inSize2,
					 bool inWithDiacritics) override;
	int FindString(const UniChar* inText, int inTextSize, const UniChar* inPattern, int inPatternSize,
				   bool inWithDiacritics, int* outLengthFound) override;
	int ReversedFindString(const UniChar* inText, int inTextSize, const UniChar* inPattern, int inPatternSize,
						   bool inWithDiacritics, int* outLengthFound) override;
	VCollator* Clone() const override;
	// "system:" followed by the operating system's version text.
	void GetStringComparisonAlgorithmSignature(VString& outSignature) const override;

private:
	VCollator_system(DialectCode inDialect, std::shared_ptr<const ICULocale> inLocale);
	VCollator_system(const VCollator_system& inOther);

	XMacStringCompare fCompare;
};

}  // namespace plim
