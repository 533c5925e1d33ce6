/*
 * Lookup and log formatting for the message codes: a fixed catalogue of rows, in value order,
 * holds each code's name, severity, log style and text. At compile time an index turns a code
 * value into its catalogue row. Every lookup helper goes through MessageCodeFind and gets an empty
 * default when a value has no row. MessageLogLine builds the text of a log line from a row, and
 * LogAndPost writes that line to the main log and then hands the code to the shared message object
 * Msg.
 */
#include "MessageCodes.h"

#include "LogSystem.h"
#include "MsgInterface.h"

#include <array>
#include <cstddef>

namespace
{

// One row per named code, in value order. Texts of codes that the manager logs
// are the texts of those log lines.
constexpr QMessageCodeInfo Catalogue[] = {
    {E1000, "E1000", 'E', false, "Cannot set root permissions to issue command!"},
    {E1001, "E1001", 'E', false, "Cannot create project: the template file does not exist!"},
    {E1002, "E1002", 'E', false, "Loading project failed!"},
    {E1003, "E1003", 'E', false, "Loading project failed-project file does not exist!"},
    {E1004, "E1004", 'E', false, "Cannot set root permissions to restart the system!"},
    {E1100, "E1100", 'E', false, "Cannot perform this operation because no project is open!"},
    {W1111, "W1111", 'W', false,
     "Skipped printout(s)! Some printouts may be incorrect. Print speed may be too fast for selected project."},
    {W1112, "W1112", 'W', false,
     "Project can not be printed - it was triggered before data was prepared for printing. Skipped printout(s):"},
    {W1113, "W1113", 'W', false, "Printing problem! Some printouts may be incorrect."},
    {W3000, "W3000", 'W', false,
     "Waste bootle is overflown! Please empty this bottle. Next purge might damage air-pump. Press OK button after "
     "empty bootle."},
    {I99000, "I99000", 'I', false, "Print head device state 99000."},
    {I99001, "I99001", 'I', false, "Print head device state 99001."},
    {I99002, "I99002", 'I', false, "Print head device state 99002."},
    {E99000, "E99000", 'E', false, "Print head device error 99000."},
    {E99001, "E99001", 'E', false, "Print head device error 99001."},
    {E99002, "E99002", 'E', false, "Print head device error 99002."},
    {E99003, "E99003", 'E', false, "Print head device error 99003."},
    {E99004, "E99004", 'E', false, "Print head device error 99004."},
    {E99005, "E99005", 'E', false, "Print head device error 99005."},
    {E99006, "E99006", 'E', false, "Print head device error 99006."},
    {E99020, "E99020", 'E', false, "Print head device error 99020."},
    {E99021, "E99021", 'E', false, "Print head device error 99021."},
    {E99022, "E99022", 'E', false, "Print head device error 99022."},
    {E99023, "E99023", 'E', false, "Print head device error 99023."},
    {W99023, "W99023", 'W', true, "Ink level is critically low!"},
    {I99024, "I99024", 'I', true, "Ink chamber is empty (no ink)"},
    {I99110, "I99110", 'I', false, "Print head device state 99110."},
    {I99111, "I99111", 'I', false, "Print head device state 99111."},
    {I99112, "I99112", 'I', false, "Print head device state 99112."},
    {W99112, "W99112", 'W', false, "Print head device warning 99112."},
    {E99120, "E99120", 'E', false, "Print head device error 99120."},
    {W99121, "W99121", 'W', false, "Print head device warning 99121."},
    {E99121, "E99121", 'E', false, "Print head device error 99121."},
    {E99122, "E99122", 'E', false, "Print head device error 99122."},
    {W99123, "W99123", 'W', false, "Print head device warning 99123."},
    {W99124, "W99124", 'W', false, "Print head device warning 99124."},
    {E99130, "E99130", 'E', true,
     "Internal battery was damaged. Please change them and next restart the Printer! If battery was changed then "
     "please restart printer"},
    {I99130, "I99130", 'I', true,
     "Internal battery was damaged. Please change them and next restart the Printer! If battery was changed then "
     "please restart printer"},
    {E01000, "E01000", 'E', false, "Project size is incorrect!"},
    {E01010, "E01010", 'E', false,
     "Project width too small. Width has been automatically corrected by printer to the available smallest value."},
    {E01011, "E01011", 'E', false,
     "Project height too small. Height has been automatically corrected by printer to the available smallest value."},
    {E01015, "E01015", 'E', false,
     "Project size too large. Width has been automatically corrected by printer to the maximum value."},
    {E10000, "E10000", 'E', false, "Cannot load required object data from project file!"},
    {E10100, "E10100", 'E', false,
     "Cannot load project from selected file! File contains no project information or it is corrupted. Operation "
     "aborted!"},
    {E10101, "E10101", 'E', false,
     "Cannot load project settings! Using default settings... User interaction required to set proper settings."},
    {E10102, "E10102", 'E', false,
     "Cannot load printing parameters for this project! Using default parameters...  User interaction required to set "
     "proper parameters (default parameters may be incorrect for current print head)."},
    {E10103, "E10103", 'E', false, "Cannot load printing parameters from external file! Using local parameters!"},
    {E10104, "E10104", 'E', false, "Cannot save project (cannot create directory tree contatining project)"},
    {E10105, "E10105", 'E', false, "Cannot save project file!"},
    {E11010, "E11010", 'E', false, "Variable field 'Text File': Cannot open file!"},
    {E11011, "E11011", 'E', false, "Variable field 'Text File': Problem opening/accesing file at a given line!"},
    {E11020, "E11020", 'E', false, "Variable field 'COM PORT': Cannot open communication port!"},
    {E11021, "E11021", 'E', false, "Variable field 'COM PORT': Communication port is not open! Communication aborted!"},
    {E11022, "E11022", 'E', false, "Variable field 'COM PORT': Error while receiving data!"},
    {E11023, "E11023", 'E', false, "Variable field 'COM PORT': Fatal error while processing of received data!"},
    {E11024, "E11024", 'E', false, "Variable field 'COM PORT': Error while sending data!"},
    {E11030, "E11030", 'E', false,
     "Barcode data is incorrect (illegal characters detected for current barcode type)! Please correct the data."},
    {E11031, "E11031", 'E', false, "Barcode data length is incorrect! Please correct the data."},
    {E11035, "E11035", 'E', false,
     "Cannot load selected barcode description from printer database. It may happen if your project has been created "
     "with a newer printer, which handles more barcode types (or printer barcode database is corrupted)."},
    {E11036, "E11036", 'E', false, "Problem executing barcode generator engine!"},
    {W11040, "W11040", 'W', false, "Font size too large. Font size has been automatically limited to 1000."},
    {W2000, "W2000", 'W', false,
     "The data into print queue has been overflowed, next data will not be collected. Make printout to release the "
     "print queue item."},
    {W2001, "W2001", 'W', false,
     "Printer has received too much data without an end character! Redundant data entered into the next item in "
     "queue."},
    {W99005, "W99005", 'W', false, "Print head device warning 99005."},
    {E99007, "E99007", 'E', false, "Print head device error 99007."},
    {W99200, "W99200", 'W', false, "Printing parameters too high!"},
    {I99200, "I99200", 'I', false, "Dot size too big - automatically limited"},
    {E11050, "E11050", 'E', false,
     "Variable field store file cannot be read! Its counts are kept in the file; the project is not printed until "
     "the file is put right or removed:"},
    {E11051, "E11051", 'E', false, "Variable field values could not be stored! Counts not stored for project:"},
    {E1005, "E1005", 'E', false, "Work statistics could not be stored!"},
    {E11052, "E11052", 'E', false,
     "Variable field not reset: the printer is printing this project and holds its counts. Stop printing, then "
     "reset again. Project:"},
    {E11053, "E11053", 'E', false,
     "Variable field store in use by another program (a reset in the editor); nothing was done, try again. "
     "Project:"},
    {E11054, "E11054", 'E', false,
     "Printing held! Products pass unmarked: no label is printed past the stored counts until they can be "
     "stored. Project:"},
    {E11055, "E11055", 'E', false,
     "Printing held! Products pass unmarked: a variable field's value does not fit inside its object or the "
     "project and its label is not printed. Stop printing, then make the object or the project larger or the "
     "field's value shorter. Field:"},
    {E10106, "E10106", 'E', false,
     "Project not saved: another program saved over the project file since it was opened here. Nothing was "
     "changed; open the project again, or save it under a new name. Project:"},
    {E10107, "E10107", 'E', false,
     "The record of an unfinished save of this project cannot be read: the project is not opened or saved, nor "
     "are its counts stored, until the record is checked and removed (see the README on tmp/intents). Record:"},
    {E10108, "E10108", 'E', false,
     "A file could not be written (is the disk full?): the last change is in the open project, but the pictures "
     "and lists shown of it may be old. File:"},
};

// Value -> row of the catalogue, -1 for reserved values.
constexpr std::array<int, MessageCodeCount> BuildIndex()
{
    // One slot for each possible value from 0 to MessageCodeCount - 1, so Index can be read with
    // the value itself once its range is checked.
    std::array<int, MessageCodeCount> index{};
    // Every slot starts at -1; a value that no catalogue row claims keeps it, and it then means a
    // reserved value.
    for (int& i : index)
        i = -1;
    // Each row writes its own position into the slot of its code, so a row's code must be below
    // MessageCodeCount. Example: W99023 is row 24 but has value 25, because value 24 is reserved;
    // so Index[25] = 24 and Index[24] stays -1. If two rows had the same code, the later row would
    // win.
    for (std::size_t row = 0; row < std::size(Catalogue); ++row)
        index[Catalogue[row].code] = static_cast<int>(row);
    return index;
}

// Built once during constant evaluation, so lookups never rebuild it and never take a lock.
constexpr std::array<int, MessageCodeCount> Index = BuildIndex();

} // namespace

const QMessageCodeInfo* MessageCodeFind(int value)
{
    // Three cases give no row. A negative value and one of MessageCodeCount (86) or more are
    // checked first, so Index is never read out of bounds. An in-range reserved value such as 24
    // gives no row because its slot holds -1.
    if (value < 0 || value >= MessageCodeCount || Index[value] < 0)
        return nullptr;
    // The pointer is to a constexpr array with static storage, so it stays valid for the life of
    // the program.
    return &Catalogue[Index[value]];
}

std::string MessageCodeName(int value)
{
    const QMessageCodeInfo* info = MessageCodeFind(value);
    // The row's C string is copied into the returned std::string.
    return info ? info->name : "";
}

std::string MessageCodeText(int value)
{
    const QMessageCodeInfo* info = MessageCodeFind(value);
    return info ? info->text : "";
}

char MessageCodeSeverity(int value)
{
    const QMessageCodeInfo* info = MessageCodeFind(value);
    // A reserved value returns '\0', which is not one of 'E', 'W' or 'I', so callers can tell it
    // apart from a real severity.
    return info ? info->severity : '\0';
}

std::string MessageLogLine(EMessageCode code)
{
    const QMessageCodeInfo* info = MessageCodeFind(code);
    std::string line = "(";
    // A value with no row still gets a line, just its number: a reserved value 24 gives "(24)",
    // with no severity word and no text.
    if (!info)
    {
        line += std::to_string(static_cast<int>(code));
        line += ')';
        return line;
    }
    line += info->name;
    line += ')';
    // The word after the name comes from plainLog first and only then from severity. A plainLog
    // row or any 'I' row gets a single space. For example, W99023 is plainLog, so it gives
    // "(W99023) Ink level is critically low!" with no WARNING. E99130 is also plainLog and gets no
    // ERROR. Any other severity that is not 'E' falls to WARNING.
    if (info->plainLog || info->severity == 'I')
        line += ' ';
    else if (info->severity == 'E')
        line += " ERROR: ";
    else
        line += " WARNING: ";
    line += info->text;
    return line;
}

std::string MessageLogLine(EMessageCode code, int objectId)
{
    // The object number in brackets goes before the code's own line, with no space between them.
    // For example, object 2 with E10000 gives "[2](E10000) ERROR: Cannot load required object data
    // from project file!", and object 2 with value 24 gives "[2](24)".
    std::string line = "[";
    line += std::to_string(objectId);
    line += ']';
    line += MessageLogLine(code);
    return line;
}

void LogAndPost(EMessageCode code)
{
    // std::endl ends the log entry and writes it. On a thread other than the one that made lcout,
    // the entry is built apart from Content and written one entry at a time.
    lcout << MessageLogLine(code) << std::endl;
    Msg->Add(code, "");
}

void LogAndPost(EMessageCode code, const std::string& text)
{
    // The log line gets the caller's text after a single space, after the severity word and the
    // catalogue text.
    lcout << MessageLogLine(code) << " " << text << std::endl;
    // The posted message has no code name or severity word: only the catalogue text, a space and
    // the caller's text. For a value with no row the catalogue text is "", so the message starts
    // with the space.
    Msg->Add(code, MessageCodeText(code) + " " + text);
}
