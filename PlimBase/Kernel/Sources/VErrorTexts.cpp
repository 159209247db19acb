// The toolbox's own English texts for its error codes (component 'plim'), one short phrase per
// number. A description falls back on them when no localizer registered for 'plim' has a text;
// the error's subject (a file's POSIX path, a program) follows them after a colon.
#include "VError.h"

#include <algorithm>
#include <iterator>

namespace plim
{

namespace
{

// One row pairs an error number with its text. GetKernelErrorText searches the rows by halves, so
// a new row must go in at its place by number; a row out of order can make itself or its
// neighbours impossible to find.
struct KernelErrorText
{
	// The bare number, without its component. It must occur once in the table: with two equal rows
	// the search would return the first, and the second text would not be seen.
	int32 fNumber;
	// A literal that lives as long as the program, so it can be handed out as a plain pointer
	// which nobody frees.
	const char* fText;
};

// In increasing order of number. One number may have several names in the headers (3 is an
// invalid parameter and a stream position before the start): its text fits all of them.
constexpr KernelErrorText kKernelErrorTexts[] = {
	{1, "The operation failed"},
	{2, "The operation is not implemented"},
	{3, "A parameter is not valid"},
	{4, "The application could not be initialized"},
	{5, "Access denied"},
	{6, "The operation was cancelled"},
	{8, "The time limit ran out"},
	{100, "Not enough memory"},
	{107, "A text could not be made"},
	{108, "The data is nested too deeply"},
	{120, "The number is out of range"},
	{200, "The end of the data was reached"},
	{201, "The stream is not open"},
	{202, "The stream is already open"},
	{203, "The stream is not open for reading"},
	{204, "The stream is not open for writing"},
	{205, "The stream has no file"},
	{206, "The stream was cancelled"},
	{207, "The data is damaged or of another kind"},
	{208, "No text converter for the character set"},
	{210, "The text could not be converted"},
	{211, "The stream cannot step back"},
	{212, "The data has a version that cannot be read"},
	{213, "Cannot get the position in the file"},
	{214, "Cannot set the position in the file"},
	{215, "Cannot read the file"},
	{216, "Cannot write the file"},
	{217, "Cannot flush the file"},
	{218, "Cannot get the size of the file"},
	{219, "Cannot set the size of the file"},
	{300, "The text conversion failed"},
	{305, "The international settings could not be made"},
	{401, "The resource was not found"},
	{550, "The JSON text is not valid"},
	{551, "The JSON text holds an unexpected token"},
	{552, "A JSON string is not terminated"},
	{553, "The JSON text has an extra comma"},
	{554, "The JSON text ends too early"},
	{600, "The file was not found"},
	{601, "Cannot rename the file"},
	{602, "Cannot open the file or folder"},
	{604, "Cannot delete the file"},
	{605, "Cannot copy the file"},
	{606, "Cannot move the file"},
	{607, "Cannot create the file"},
	{608, "Cannot read the attributes of the file"},
	{609, "Cannot change the attributes of the file"},
	{610, "Cannot create the alias"},
	{611, "Cannot resolve the alias"},
	{612, "Cannot reveal the file"},
	{613, "The file is not an XLIFF file"},
	{614, "The name is not valid"},
	{615, "Cannot exchange the files"},
	{617, "The alias does not lead to a file"},
	{618, "The alias does not lead to a folder"},
	{650, "The folder was not found"},
	{651, "The folder is not empty"},
	{652, "Cannot create the folder"},
	{653, "Cannot delete the folder"},
	{654, "Cannot read the attributes of the folder"},
	{655, "Cannot change the attributes of the folder"},
	{656, "Cannot reveal the folder"},
	{657, "Cannot rename the folder"},
	{658, "The disk is full"},
	{659, "The folder is already watched"},
	{660, "Cannot copy a folder into itself"},
	{661, "Cannot move the item to the Trash"},
	{684, "The file system is not writable"},
	{685, "The disk quota is exceeded"},
	{686, "The name is not valid on this file system"},
	{687, "The file system's definition is not valid"},
	{900, "The JSON value contains itself"},
	{901, "A JSON path lacks a closing bracket"},
	{902, "A JSON path has an empty part"},
	{903, "A JSON path indexes a value that is not an array"},
	{904, "A JSON path has an index that is not valid"},
	{906, "The JSON reference was not found"},
	{907, "The JSON reference is malformed"},
	{908, "The JSON reference refers to itself"},
	{909, "The JSON reference is not supported"},
	{910, "The JSON reference goes through a value that is no object or array"},
	{911, "The JSON value holds an object that has no text form"},
	{912, "The JSON document of the reference is not valid"},
	{913, "The JSON document of the reference was not found"},
	{1000, "The component manager is not initialized"},
	{1001, "There is no component to remove"},
	{1002, "The component is already registered"},
	{1003, "The component is not registered"},
	{1004, "The component library is incomplete"},
	{1008, "Cannot load the component library"},
	{1010, "Cannot load the library"},
	{1150, "Sleep and wake notifications are not available"},
	{1200, "Cannot start the program"},
};

} // namespace

// The component is not checked here, so the caller must know that the number belongs to 'plim';
// number 600 of another component would get the text about a missing file. A number without a row
// gives null, and the caller has to be ready for it.
const char* GetKernelErrorText(int32 inNumber)
{
	// Finds the first row whose number is not less than the wanted one. The comparison takes a row
	// and a plain number, so no dummy row has to be built for the search. For 600 it stops at row
	// 600, for 603 at row 604, and for 2000, which is above the last row, at the end.
	const auto found = std::lower_bound(std::begin(kKernelErrorTexts), std::end(kKernelErrorTexts), inNumber,
										[](const KernelErrorText& inRow, int32 inWanted) { return inRow.fNumber < inWanted; });
	// The end must be tested before the row is read, as there is no row at that position. The
	// numbers must then be equal, because the search also stops at the next higher row: 603 lands
	// on 604 and gives null, and so does 0, which lands on row 1.
	return found != std::end(kKernelErrorTexts) && found->fNumber == inNumber ? found->fText : nullptr;
}

} // namespace plim
