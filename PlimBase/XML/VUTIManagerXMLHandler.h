/*
 * Declares a chain of parse handlers in which StartElement passes the parse on to the next, more
 * specific one. They all carry the same manager pointer, which they neither retain nor release.
 * The declaration handler owns the VUTI being built and lends it to the two handlers below it,
 * which fill it in before the declaration's end registers it.
 */
#pragma once
// The handlers that read type declarations in the property-list XML form: a key element names a
// property and the next element holds its value. The root finds the declaration lists at any
// depth; each dict of a list builds one VUTI, registered with the registry when it ends.

#include <vector>

#include "VUTIManager.h"
#include "VXMLParser.h"

namespace plim
{

class VUTIManagerXMLHandler : public VObject, public IXMLHandler
{
public:
	explicit VUTIManagerXMLHandler(VUTIManager* inManager) : fManager(inManager) {}

	IXMLHandler* StartElement(const VString& inElementName) override;
	void EndElement(const VString& inElementName) override;
	void SetAttribute(const VString&, const VString&) override {}
	void SetText(const VString& inText) override;

private:
	VUTIManager* fManager;
	VString fCurrentElement;
	// Text of the latest key element, which the next StartElement tests.
	VString fLastKey;
	// True from the start of a key element to the next end tag.
	bool fInKey = false;
};

// Keeps no state between elements; it only opens a declaration handler for each dict.
class VUTIManagerArrayHandler : public VObject, public IXMLHandler
{
public:
	explicit VUTIManagerArrayHandler(VUTIManager* inManager) : fManager(inManager) {}

	IXMLHandler* StartElement(const VString& inElementName) override;
	void EndElement(const VString&) override {}
	void SetText(const VString&) override {}

private:
	VUTIManager* fManager;
};

class VUTIManagerUTIHandler : public VObject, public IXMLHandler
{
public:
	explicit VUTIManagerUTIHandler(VUTIManager* inManager);
	~VUTIManagerUTIHandler() override;

	IXMLHandler* StartElement(const VString& inElementName) override;
	void EndElement(const VString& inElementName) override;
	void SetAttribute(const VString&, const VString&) override {}
	void SetText(const VString& inText) override;

private:
	VUTIManager* fManager;
	VString fCurrentElement;
	// A key already read whose value has not started; the next element start empties it.
	VString fPendingKey;
	// The key of the string being read: the identifier key, the description key or empty, in which
	// case the string's text is dropped.
	VString fValueKey;
	VUTI* fType;
	bool fInText = false;
	// Elements opened but not yet ended, without those handed to a child handler. Only emptiness
	// is tested, not the names.
	std::vector<VString> fOpenElements;
};

class VUTIManagerUTIKeyUTISpecificationHandler : public VObject, public IXMLHandler
{
public:
	VUTIManagerUTIKeyUTISpecificationHandler(VUTIManager* inManager, VUTI* inType)
		: fManager(inManager), fType(inType)
	{
	}

	IXMLHandler* StartElement(const VString& inElementName) override;
	void EndElement(const VString& inElementName) override;
	void SetAttribute(const VString&, const VString&) override {}
	void SetText(const VString& inText) override;

private:
	VUTIManager* fManager;
	// Borrowed from the declaration handler, which must stay alive meanwhile.
	VUTI* fType;
	VString fCurrentElement;
	VString fPendingKey;
	// Chooses which of the three buffers below receives a string's text.
	VString fTagClass;
	bool fInText = false;
	VString fExtension;
	VString fOSType;
	VString fMIMEType;
};

class VUTIManagerUTIKeyArrayStringHandler : public VObject, public IXMLHandler
{
public:
	VUTIManagerUTIKeyArrayStringHandler(VUTIManager* inManager, VUTI* inType, const VString& inKey)
		: fManager(inManager), fType(inType), fKey(inKey)
	{
	}

	IXMLHandler* StartElement(const VString& inElementName) override;
	void EndElement(const VString& inElementName) override;
	void SetAttribute(const VString&, const VString&) override {}
	void SetText(const VString& inText) override;

private:
	[[maybe_unused]] VUTIManager* fManager;
	VUTI* fType;
	// A copy, because the creating handler clears its own key right after the constructor returns.
	VString fKey;
	VString fCurrentElement;
	bool fInText = false;
	// Of these four buffers, only the one that fKey selects ever receives text.
	VString fConformsTo;
	VString fExtension;
	VString fOSType;
	VString fMIMEType;
};

} // namespace plim
