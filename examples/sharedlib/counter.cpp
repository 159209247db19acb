// The library's side: it holds the process's one process object, which starts the toolbox (the
// task manager with the thread of Start as the main task, the error layer, the international
// manager), and does its JSON work on that main task.

#include "counter.h"

#include <PlimBase/VError.h>
#include <PlimBase/VErrorContext.h>
#include <PlimBase/VJSONImporter.h>
#include <PlimBase/VJSONValue.h>
#include <PlimBase/VJSONWriter.h>
#include <PlimBase/VProcess.h>
#include <PlimBase/VString.h>

using namespace plim;

namespace
{

VProcess* sProcess = nullptr;
bool sStopped = false;

} // namespace

bool counter::Start()
{
	if (sProcess != nullptr)
		return true;
	if (sStopped)
		return false;
	auto* process = new VProcess;
	if (!process->Init(0))
	{
		delete process;
		sStopped = true;
		return false;
	}
	sProcess = process;
	return true;
}

bool counter::Increment(const std::string& inText, std::string& outText)
{
	if (sProcess == nullptr)
	{
		outText = "the toolbox is not started";
		return false;
	}
	// The errors of the calls below go to this context, where the text of the last one is read.
	StErrorContextInstaller errors;
	VJSONValue document;
	VError error = VJSONImporter::ParseString(FromUTF8(inText), document);
	if (error == VE_OK && !document.IsObject())
	{
		outText = "the text holds no JSON object";
		return false;
	}
	if (error == VE_OK)
	{
		const VJSONValue count = document.GetProperty("count");
		document.SetProperty("count", VJSONValue(count.IsNumber() ? count.GetNumber() + 1 : 1.0));
		VString text;
		error = VJSONWriter(kJSONStringifyQuoteStrings).StringifyValue(document, text);
		if (error == VE_OK)
		{
			outText = ToUTF8(text);
			return true;
		}
	}
	VString text;
	if (VErrorBase* last = errors.GetContext()->GetLast())
		last->DumpToString(text);
	outText = ToUTF8(text);
	return false;
}

void counter::Stop()
{
	delete sProcess;
	sProcess = nullptr;
	sStopped = true;
}
