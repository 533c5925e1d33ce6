// Work statistics of printer mode: the driver's operating time (seconds) and
// printouts, added up over the printer's life in three XML files, each pair of
// counters guarded by a CRC:
//  - "InfoReport.xml" (never reset) with a backup copy in a second folder,
//  - "ServiceInfoReport.xml" (maintenance) and "UserInfoReport.xml" (user,
//    also with a printout total per project), which a printer command resets.
// Every file is written whole (temporary file, fsync, rename) and its folder
// synced, so a power cut leaves either the old or the new file.
//
// Moving the driver's counters into the files (SaveCounters) is all or nothing
// across the four files: their new contents are first committed together in a
// journal ("StatisticsSave.journal" beside the main file), then the files are
// written from it and it is removed. A journal left by a process that ended in
// between is written out before anything else touches the files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <libxml/tree.h>

// One step of the CRC: AValue (0..255) shifted right eight times, 0x04C11DB7
// XOR-ed in whenever a 1 bit is shifted out.
uint32_t CRC32_Calculate(uint32_t AValue);
// CRC of ACount bytes: register 0, least significant bit first, no final XOR
// (width 32, reflected polynomial 0xEDB88320 in the usual notation).
uint32_t CRC32_BlockCalculate(const unsigned char* ABuffer, size_t ACount);

class QWorkStatistics
{
public:
    // Working values: set by every operation before use. Arithmetic is modulo 2^32;
    // the files hold them as signed 32-bit decimal numbers.
    uint32_t Time = 0;
    uint32_t Printouts = 0;
    uint32_t CRC = 0;
    std::string InfoPath;
    std::string InfoPath_Backup;
    std::string UserInfoPath;
    std::string Info_File;
    std::string Info_BackupFile;
    std::string ServiceInfo_File;
    std::string UserInfo_File;
    std::string Journal_File;

    // Sets the paths (under TVQ_SYSROOT), creates the two info folders and every
    // missing file with zero values, and resets the per-project count base.
    // The user file's folder is not created.
    QWorkStatistics();

    // Zero counters written into AFile.
    void SetDefault(const std::string& AFile);
    // CRC of Time and Printouts (eight bytes, each least significant byte first).
    uint32_t CalcCrc() const;
    // Reads the three items into Time, Printouts and CRC (a missing item leaves
    // its member). 0; -1 not parsed; -2 no root element; -3 no Basic_Statistics.
    int GetFromFile(const std::string& AFile);
    // Writes Time, Printouts and their fresh CRC into AFile, keeping every other
    // element. 0; -1 the document or the file cannot be had or written; -2 no
    // root element; -3 no Basic_Statistics.
    int SaveBasicInfoToFile(const std::string& AFile, bool ACreateDefault);
    // Adds the values to one file. 0; -1 unreadable or not written; -2 CRC mismatch.
    int UpdateInfo(const std::string& AFile, uint32_t ATime, uint32_t APrintouts);
    // Adds Time and Printouts (set by the caller) to the main file and its backup;
    // ATotal receives the new operating time. 0; -1 neither the main file nor its
    // backup could be read; -2 main CRC wrong and backup unreadable; -3 both CRCs
    // wrong; -4 main file not written; -5 backup not written (nothing changed).
    int UpdateBasicInfo(uint32_t& ATotal);
    // Per-project totals of the user file: adds AValue minus the last saved
    // driver count to the project's total; AValue 0 only resets that base.
    // 0; -1 the document or the file cannot be had or written (or a committed
    // save cannot be finished first); -2 no root; -3 no element.
    int SaveProjectInfo(const std::string& AProject, int AValue);

    // Adds ATime and APrintouts to the main file and its backup (as
    // UpdateBasicInfo), to the maintenance and user files (as UpdateInfo, where
    // their CRC holds) and resets the user file's per-project base (as
    // SaveProjectInfo with 0), all or nothing: the four new contents are
    // committed in the journal, ATake is called right after the commit (it
    // takes the counts off the driver's counters), then the files are written.
    // ATotal receives the new operating time. 0 committed; -1, -2, -3 as
    // UpdateBasicInfo; -4 / -5 the main file's / backup's folder cannot be
    // written; -6 the journal cannot be written or committed; -7 an earlier
    // committed save cannot be finished. Nothing is written and ATake is not
    // called unless 0.
    int SaveCounters(uint32_t ATime, uint32_t APrintouts, uint32_t& ATotal, const std::function<void()>& ATake);
    // Writes the files of a committed save that were not all written (the process
    // ended, or a write failed) and removes the journal. 0 nothing pending or all
    // written; -1 a file could not be written (the journal stays for the next try).
    int FinishSave();

private:
    bool CrcMatches() const { return CRC == CalcCrc(); }
    // Time, Printouts and CRC from the parsed statistics document of AFile (GetFromFile).
    int ReadBasic(xmlDocPtr ADoc, const std::string& AFile);
    // UpdateInfo without the write: Time and Printouts become the values of AFile
    // (read from ADoc when given) plus ATime and APrintouts. 0; -1 unreadable;
    // -2 CRC mismatch.
    int AddToInfo(const std::string& AFile, xmlDocPtr ADoc, uint32_t ATime, uint32_t APrintouts);
    // Adds Time and Printouts to the values of the main file, or of the backup
    // when the main file's CRC is wrong (UpdateBasicInfo without the writes).
    int AddToBasic(uint32_t& ATotal, bool& AFromBackup);
    // The file's document with Time, Printouts and their CRC set, as text
    // (SaveBasicInfoToFile without the write); its results.
    int BasicInfoText(const std::string& AFile, bool ACreateDefault, std::string& AText);
    // Sets the three items of the Basic_Statistics element ABasic of AFile.
    int SetBasic(xmlNodePtr ABasic, const std::string& AFile, bool ACreateDefault);
    // The new contents of the four files for SaveCounters, by journal key.
    int PrepareSave(uint32_t ATime, uint32_t APrintouts, uint32_t& ATotal,
                    std::vector<std::pair<std::string, std::string>>& AFiles);
    // The file a journal key stands for ("" for an unknown key).
    const std::string& FileOfKey(const std::string& AKey) const;
};
