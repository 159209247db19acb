#pragma once
// Small builders of JSON text that need no value tree: `VJSONArrayWriter` appends scalars to the
// text of one array, `VJSONSingleObjectWriter` builds the text of one flat object, and
// `VJSONArrayReader` splits the text of a flat array into element strings and typed C arrays.

#include <vector>

#include "PlimTypes.h"
#include "VObject.h"
#include "VString.h"

namespace plim {

class VValueSingle;

class VJSONArrayWriter
{
public:
	// Writes into its own text, starting as the closed empty array "[]".
	VJSONArrayWriter();

	// Each add reopens a closed array; a conversion that fails adds nothing.
	void Add(const VValueSingle& inValue, unsigned int inOptions = 0);
	void AddString(const char* inText, unsigned int inOptions = 0);
	void AddString(const VString& inText, unsigned int inOptions = 0);
	void AddBool(bool inValue);
	void AddLong(int inValue);
	void AddReal(double inValue);
	void AddLongs(const int* inValues, int inCount);
	void AddWords(const short* inValues, int inCount);
	void AddReals(const double* inValues, int inCount);
	void AddBools(const char* inValues, int inCount);
	void AddStrings(const std::vector<VString>& inTexts, unsigned int inOptions = 0);
	// Takes the other array's text as one element and resets the other.
	void AddJSONArray(VJSONArrayWriter& ioOther);

	void Close();
	// Closes and gives the text; without inKeep the writer starts again from "[]".
	void GetArray(VString& outText, bool inKeep = false);

private:
	void _Reopen();
	void _AppendElement(const VString& inText);
	void _Reset();

	VString fText;
	bool fClosed;
};

class VJSONSingleObjectWriter : public VObject
{
public:
	VJSONSingleObjectWriter();

	// Adds "name":value (the name is written as given, unescaped). False for an empty name or
	// a value whose JSON form fails.
	bool AddMember(const VString& inName, const VValueSingle& inValue, unsigned int inOptions = 0);
	// Closes the object and gives its text; members may still be added afterwards.
	void GetObject(VString& outText);

private:
	VString fText;
	bool fClosed;
	int32 fMemberCount;
};

class VJSONArrayReader : public VObject
{
public:
	VJSONArrayReader();
	explicit VJSONArrayReader(const VString& inText);

	int FromJSONString(const VString& inText);
	int GetCountOfElements(VError* outStatus = nullptr) const;

	// The caller gives room for the count; a failed parse returns its status and writes nothing.
	VError ToArrayShort(short* outValues) const;
	VError ToArrayLong(int* outValues) const;
	VError ToArrayReal(double* outValues) const;
	VError ToArrayBool(char* outValues) const;
	VError ToArrayString(std::vector<VString>& outTexts, bool inAppend = false) const;

private:
	void _Parse(const VString& inText);

	VError fStatus;
	std::vector<VString> fElements;
	int32 fCount;
};

}  // namespace plim
