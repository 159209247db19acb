// The updater's client information: the input is the client-information file, read from a
// scratch folder by the engine's own client customisation of a bundle that sits
// beside it. When the file names a server, the server-connection file the customisation writes
// into the bundle must read back as a bag holding the server path it was given.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "BuildKeys.h"
#include "FuzzSupport.h"
#include "VCommandLineParser.h"
#include "VJSONObject.h"
#include "VUpdateEngine.h"
#include "VXMLBagHandler.h"

using namespace plim;

namespace {

VUpdateEngine* sEngine = nullptr;
const char kLink[] = "new.app/Contents/Database/EnginedServer.7Jlink";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	fuzz::InitToolbox();
	for (const char* folder : {"old.app", "new.app", "new.app/Contents", "new.app/Contents/MacOS"})
		::mkdir((fuzz::ScratchPath() + folder).c_str(), 0700);
	const std::string plist =
		"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>CFBundleExecutable</key>"
		"<string>App</string></dict></plist>\n";
	fuzz::WriteScratch("new.app/Contents/info.plist", plist.data(), plist.size());
	fuzz::WriteScratch("new.app/Contents/MacOS/App", "#", 1);
	const std::vector<VString> arguments{VString("Updater"),
										 VString(("--client-info=" + fuzz::ScratchPath() + "info.json").c_str()),
										 VString((fuzz::ScratchPath() + "old.app").c_str()),
										 VString((fuzz::ScratchPath() + "new.app").c_str())};
	sEngine = new VUpdateEngine;
	VCommandLineParser parser(arguments);
	if (sEngine->DoParseCommandLine(parser) != 0)
		std::abort();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize)
{
	fuzz::WriteScratch("info.json", inData, inSize);
	::unlink((fuzz::ScratchPath() + kLink).c_str());
	StErrorContextInstaller errors(false, true);
	sEngine->_FinishClientCustomization(sEngine->GetUpToDateAppPath());

	// The server path the customisation builds from the file as the engine reads it: the address,
	// then ':' and the port when there is one.
	VRefPtr<VJSONObject> object(VUpdateEngine::_ReadJSON(*fuzz::ScratchFile("info.json")), true);
	VString address;
	VString platform;
	if (!object || !object->GetPropertyAsString(VString(BABuildServerPlatform), platform) ||
		!object->GetPropertyAsString(VString(BABuildInfoIPAdress), address))
		return 0;
	VString port;
	if (object->GetPropertyAsString(VString(BABuildInfoIPPort), port))
		address += VString(":") + port;
	VRefPtr<VValueBag> link(new VValueBag(), true);
	if (LoadBagFromXML(*fuzz::ScratchFile(kLink), VString("database_shortcut"), *link, 0) != VE_OK)
		fuzz::Broken("the server-connection file does not read back");
	VString written;
	link->GetValue(StPackedDictionaryKey("server_path"), written);
	// The file is XML: the controls XML cannot hold are left out of it, so they are left out
	// of the comparison too.
	const auto withoutControls = [](const VString& inText) {
		std::string text;
		for (char c : fuzz::UTF8Of(inText))
			if (static_cast<unsigned char>(c) >= 0x20)
				text.push_back(c);
		return text;
	};
	if (withoutControls(written) != withoutControls(address))
		fuzz::Broken("the server-connection file holds another server path", fuzz::UTF8Of(address) + "\n" + fuzz::UTF8Of(written));
	return 0;
}
