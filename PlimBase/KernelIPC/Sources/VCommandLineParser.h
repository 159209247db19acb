#pragma once
// `VCommandLineParser` turns a process's argument list into the values of typed options that the
// application registers (long names "--name", short names "-c" that can be grouped as "-abc", one
// optional receiver of the positional arguments), prints its own error messages on standard error
// and the usage help on standard output. It also describes the options as JSON and as the OPTIONS
// section of a manual page. Typical use: build it over the arguments, register options when
// `HasArguments()`, call `Parse()` (0 go on, 1 error printed, 2 help printed).

#include <memory>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "PlimTypes.h"
#include "VJSONValue.h"
#include "VObject.h"
#include "VString.h"

namespace plim {

class VCommandLineParser;
class VFilePath;
class VFile;
class VFolder;

namespace Private::CommandLineParser {

// An option, or a help paragraph (short name ' ', empty long name, the text as description).
class VOptionBase
{
public:
	VOptionBase(UniChar inShortName, const VString& inLongName, const VString& inDescription, bool inTakesValue);
	virtual ~VOptionBase() = default;
	VOptionBase(const VOptionBase&) = delete;
	VOptionBase& operator=(const VOptionBase&) = delete;

	// The option's value was given; 0 accepts it. The base refuses with 1.
	virtual int AppendArgument(VCommandLineParser& ioParser, const VString& inValue);
	// The option was given without a value; nothing in the base.
	virtual void SetFlag() {}

	// "-c, --name", "-c" or "--name" appended to the text; false (nothing appended) without names.
	bool AppendFullName(VString& ioText) const;
	// Prints "invalid value for argument '<name>' got <value> <reason>" on standard error.
	void PrintErrorWhenAppendingInvalidValue(const VString& inReason, const VString& inValue) const;

	bool HasShortName() const { return fShortName != ' ' && fShortName != 0; }
	bool HasLongName() const { return !fLongName.IsEmpty(); }
	bool IsParagraph() const { return !HasShortName() && !HasLongName(); }

	UniChar fShortName;
	VString fLongName;
	VString fDescription;
	bool fTakesValue;
	bool fHidden;
};

// The registry of one parser: both name maps, the ordered items, the positional receiver and the
// argument list (not owned). It owns every option it holds.
class StOptionsInfos
{
public:
	explicit StOptionsInfos(const std::vector<VString>& inArguments);
	~StOptionsInfos();
	StOptionsInfos(const StOptionsInfos&) = delete;
	StOptionsInfos& operator=(const StOptionsInfos&) = delete;

	// Takes ownership; an existing map entry under the same name is replaced (both stay listed).
	void RegisterOption(bool inTakesValue, VOptionBase* inOption);
	// Replaces (and deletes) the positional receiver; takes ownership.
	void SetRemainingArguments(VOptionBase* inOption);
	void Clear();

	// Prints the usage help, converted to UTF-8, on standard output; coloured on a terminal.
	void HelpUsage(const VString& inProgramPath) const;
	// The text HelpUsage prints.
	void BuildHelpUsage(const VString& inProgramPath, bool inColour, VString& outText) const;

	struct NameHash
	{
		size_t operator()(const VString& inName) const { return inName.GetHashValue(); }
	};
	struct NameEqual
	{
		bool operator()(const VString& inA, const VString& inB) const { return inA.EqualToStringRaw(inB); }
	};
	using Entry = std::pair<VOptionBase*, bool>;

	std::unordered_map<UniChar, Entry> fShortNames;
	std::unordered_map<VString, Entry, NameHash, NameEqual> fLongNames;
	std::unique_ptr<VOptionBase> fRemainingArguments;
	std::vector<std::unique_ptr<VOptionBase>> fItems;
	const std::vector<VString>* fArguments;
	bool fHasArguments;
	bool fWithHelpParagraphs;
	bool fDashReadsStdin;
};

}  // namespace Private::CommandLineParser

// The conversions of option texts, one per value type. Each answers false when it refuses the
// text; the caller decides what to print.
namespace Extension::CommandLineParser {

template <class T>
struct Argument;

template <>
struct Argument<bool>
{
	// "1"/"true" and "0"/"false", ignoring case and diacritics.
	static bool Append(VCommandLineParser& ioParser, bool& ioTarget, const VString& inText);
};

// Integers: white space around the number is ignored; what remains is 1 to 30 digits and signs,
// read in base 0 (a leading 0 reads octal). A value that does not fit the type is refused.
template <>
struct Argument<int>
{
	static bool Append(VCommandLineParser& ioParser, int& ioTarget, const VString& inText);
};
template <>
struct Argument<unsigned int>
{
	static bool Append(VCommandLineParser& ioParser, unsigned int& ioTarget, const VString& inText);
};
template <>
struct Argument<long long>
{
	static bool Append(VCommandLineParser& ioParser, long long& ioTarget, const VString& inText);
};
template <>
struct Argument<unsigned long long>
{
	static bool Append(VCommandLineParser& ioParser, unsigned long long& ioTarget, const VString& inText);
};
// `long` and `unsigned long`, distinct types of the same width as the `long long` kinds here,
// are the toolbox's own int64 and uint64 on Linux: the same full ranges.
template <>
struct Argument<long>
{
	static bool Append(VCommandLineParser& ioParser, long& ioTarget, const VString& inText);
};
template <>
struct Argument<unsigned long>
{
	static bool Append(VCommandLineParser& ioParser, unsigned long& ioTarget, const VString& inText);
};

// By the target's current kind: a boolean takes "1"/"true"/"on" or "0"/"false"/"off", a string
// takes the text, an object or undefined value is parsed from the text as JSON; other kinds refuse.
template <>
struct Argument<VJSONValue>
{
	static bool Append(VCommandLineParser& ioParser, VJSONValue& ioTarget, const VString& inText);
};

// Paths: the text resolved to an absolute path of an existing item when it can be (a folder
// path then ends with the separator), else taken unchanged; false when it was not resolved.
bool NormalizePathAccordingToFileSystem(const VString& inText, VFilePath& outPath);

template <>
struct Argument<VFilePath>
{
	// Any text; never refused.
	static bool Append(VFilePath& ioTarget, const VString& inText);
	static bool Append(VCommandLineParser&, VFilePath& ioTarget, const VString& inText) { return Append(ioTarget, inText); }
};

template <>
struct Argument<VRefPtr<VFile>>
{
	// An existing file (a link is followed); refused with a null target otherwise.
	static bool Append(VRefPtr<VFile>& ioTarget, const VString& inText);
	static bool Append(VCommandLineParser&, VRefPtr<VFile>& ioTarget, const VString& inText) { return Append(ioTarget, inText); }
};

template <>
struct Argument<VRefPtr<VFolder>>
{
	// An existing folder; refused with a null target otherwise.
	static bool Append(VCommandLineParser& ioParser, VRefPtr<VFolder>& ioTarget, const VString& inText);
};

}  // namespace Extension::CommandLineParser

namespace Private::CommandLineParser {

// The reason printed when a kind refuses a value.
template <class T>
struct ArgumentReason
{
	static const char* Get() { return "invalid value"; }
};
template <>
struct ArgumentReason<bool>
{
	static const char* Get() { return "expected 0, 1, true or false"; }
};
template <>
struct ArgumentReason<int>
{
	static const char* Get() { return "expected a signed integral"; }
};
template <>
struct ArgumentReason<long long>
{
	static const char* Get() { return "expected a signed integral"; }
};
template <>
struct ArgumentReason<unsigned int>
{
	static const char* Get() { return "expected an unsigned integral"; }
};
template <>
struct ArgumentReason<unsigned long long>
{
	static const char* Get() { return "expected an unsigned integral"; }
};
template <>
struct ArgumentReason<long>
{
	static const char* Get() { return "expected a signed integral"; }
};
template <>
struct ArgumentReason<unsigned long>
{
	static const char* Get() { return "expected an unsigned integral"; }
};
template <>
struct ArgumentReason<VJSONValue>
{
	static const char* Get() { return "expected a JSON value"; }
};
template <>
struct ArgumentReason<VRefPtr<VFile>>
{
	static const char* Get() { return "expected an existing file"; }
};
template <>
struct ArgumentReason<VRefPtr<VFolder>>
{
	static const char* Get() { return "expected an existing folder"; }
};

// An option bound to a variable of the application (not owned).
template <class T>
class VArgOption : public VOptionBase
{
public:
	VArgOption(T& ioTarget, UniChar inShortName, const VString& inLongName, const VString& inDescription, bool inTakesValue)
		: VOptionBase(inShortName, inLongName, inDescription, inTakesValue), fTarget(&ioTarget)
	{
	}

	int AppendArgument(VCommandLineParser& ioParser, const VString& inValue) override
	{
		if (Extension::CommandLineParser::Argument<T>::Append(ioParser, *fTarget, inValue))
			return 0;
		PrintErrorWhenAppendingInvalidValue(VString(ArgumentReason<T>::Get()), inValue);
		return 1;
	}
	void SetFlag() override;

	T* fTarget;
};

template <class T>
inline void VArgOption<T>::SetFlag()
{
}
template <>
inline void VArgOption<bool>::SetFlag()
{
	*fTarget = true;
}
template <>
inline void VArgOption<int>::SetFlag()
{
	*fTarget = 1;
}
template <>
inline void VArgOption<VString>::SetFlag()
{
	fTarget->FromCString("1");
}
template <>
inline int VArgOption<VString>::AppendArgument(VCommandLineParser&, const VString& inValue)
{
	fTarget->FromString(inValue);
	return 0;
}
template <>
inline void VArgOption<std::vector<VString>>::SetFlag()
{
	fTarget->assign(1, VString());
}
template <>
inline int VArgOption<std::vector<VString>>::AppendArgument(VCommandLineParser&, const VString& inValue)
{
	fTarget->push_back(inValue);
	return 0;
}

}  // namespace Private::CommandLineParser

class VCommandLineParser : public VObject
{
public:
	// The list must outlive the parser; entry 0 is the program path.
	explicit VCommandLineParser(const std::vector<VString>& inArguments);
	~VCommandLineParser() override;
	VCommandLineParser(const VCommandLineParser&) = delete;
	VCommandLineParser& operator=(const VCommandLineParser&) = delete;

	// 0 success, 1 an error was printed, 2 the help was requested and printed.
	int Parse();

	// Registration. The takes-value form decides whether the option needs a value; the short
	// forms take a value for every kind but bool. A short name of ' ' or 0 means none.
	template <class T>
	void AddOption(T& ioTarget, UniChar inShortName, const VString& inLongName, const VString& inDescription, bool inTakesValue)
	{
		fInfos.RegisterOption(inTakesValue, new Private::CommandLineParser::VArgOption<T>(ioTarget, inShortName, inLongName, inDescription, inTakesValue));
	}
	template <class T>
	void AddOption(T& ioTarget, UniChar inShortName, const VString& inLongName, const VString& inDescription)
	{
		AddOption(ioTarget, inShortName, inLongName, inDescription, !std::is_same_v<T, bool>);
	}
	template <class T>
	void AddOption(T& ioTarget, const VString& inLongName, const VString& inDescription)
	{
		AddOption(ioTarget, UniChar(' '), inLongName, inDescription);
	}
	// Every positional argument is appended to the list (replacing an earlier receiver).
	void AddRemainingArguments(std::vector<VString>& ioTarget);
	// A help paragraph, listed in registration order.
	void AddHelpParagraph(const VString& inText);
	// The last registered item (to set fHidden, for example); null when there is none.
	Private::CommandLineParser::VOptionBase* GetLastItem() const;

	bool HasArguments() const { return fInfos.fHasArguments; }
	bool WithHelpParagraphs() const { return fInfos.fWithHelpParagraphs; }
	void SetDashReadsStdin(bool inValue) { fInfos.fDashReadsStdin = inValue; }
	const std::vector<VString>& GetArguments() const { return *fInfos.fArguments; }
	Private::CommandLineParser::StOptionsInfos& GetOptionsInfos() { return fInfos; }
	const Private::CommandLineParser::StOptionsInfos& GetOptionsInfos() const { return fInfos; }

	// Deletes every option and paragraph and the positional receiver.
	void Clear();

	// The message, in UTF-8, and a newline on standard error (returns 1) or standard output.
	static int PrintArgumentError(const VString& inMessage);
	static void Print(const VString& inMessage);

	// Empty is valid (no long name); otherwise at least two of '-', '0'-'9', 'a'-'z', neither
	// starting nor ending with '-'.
	static bool ValidateLongOptionName(const VString& inName);
	// ' ' or 0 (no short name), an ASCII letter or a digit.
	static bool ValidateShortOptionName(unsigned short inName);

	// The arguments and options as a tab-indented JSON document (replaces the text).
	void ExportAsJSON(VString* outText) const;
	// The OPTIONS section of a manual page, appended to the text.
	void ExportAsManPage(VString* outText) const;
	// The JSON document and a newline on standard error (true) or standard output.
	void PrintAllArguments(bool inToStandardError) const;

	CharSet DebugDump(char* outBuffer, int& ioSize) const override;

private:
	Private::CommandLineParser::StOptionsInfos fInfos;
};

}  // namespace plim
