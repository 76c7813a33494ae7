// The posix backend's operations, one group per file of this folder; table.cpp
// puts them into the PlatformOps table.
#pragma once

#include "platform.h"

#include <string_view>

namespace plat::posix {

// error.cpp: the calling thread's last error
uint32_t getLastError();
void setLastError(uint32_t error);
// sets the last error from an errno value and returns 0
int failWithErrno(int error);

// memory.cpp
void *globalAlloc(size_t bytes);
void globalFree(void *block);

// file.cpp: files with share modes enforced between openers and processes
Handle createFile(const char *path, uint32_t desiredAccess, uint32_t shareMode,
                  const TempFileSecurity *security, uint32_t disposition,
                  uint32_t flagsAndAttributes);
int readFile(Handle file, void *buffer, uint32_t count, uint32_t *read);
int writeFile(Handle file, const void *bytes, uint32_t count, uint32_t *written);
uint32_t setFilePointer(Handle file, int32_t distance, uint32_t method);
uint32_t getFileSize(Handle file, uint32_t *high);
int deleteFile(const char *path);
int copyFile(const char *from, const char *to, int failIfExists);

// handle.cpp: every kind of handle closes here
int closeHandle(Handle handle);

// map.cpp
Handle createFileMapping(Handle file, uint32_t protection, uint32_t maxHigh, uint32_t maxLow);
void *mapViewOfFile(Handle mapping, uint32_t access, uint32_t offsetHigh, uint32_t offsetLow,
                    size_t bytes);
int unmapViewOfFile(const void *address);

// tempname.cpp
uint32_t getTempFileName(const char *dir, const char *prefix, uint32_t unique, char *out);

// places.cpp: system places, environment and drive types
uint32_t getTempPath(uint32_t size, char *out);
uint32_t getWindowsDirectory(char *out, uint32_t size);
uint32_t getSystemDirectory(char *out, uint32_t size);
uint32_t getEnvironmentVariable(const char *name, char *out, uint32_t size);
uint32_t getDriveType(const char *rootPath);
uint32_t getDriverDirectory(char *out, uint32_t size);

// find.cpp
Handle findFirstFile(const char *pattern, FindData *found);
int findNextFile(Handle search, FindData *found);
int findClose(Handle search);

// security.cpp
TempFileSecurity *buildTempFileSecurity();
void freeTempFileSecurity(TempFileSecurity *security);
int applyTempFileSecurity(const TempFileSecurity *security, const char *path);

// registry.cpp
int32_t regOpenKeyEx(HKey root, const char *subKey, uint32_t options, uint32_t access, HKey *key);
int32_t regCreateKeyEx(HKey root, const char *subKey, uint32_t access, HKey *key);
int32_t regQueryValueEx(HKey key, const char *name, uint32_t *type, uint8_t *data, uint32_t *size);
int32_t regSetValueEx(HKey key, const char *name, uint32_t type, const uint8_t *data,
                      uint32_t size);
int32_t regDeleteValue(HKey key, const char *name);
int32_t regDeleteKey(HKey root, const char *subKey);
int32_t regCloseKey(HKey key);

// ini.cpp
uint32_t getPrivateProfileString(const char *section, const char *key, const char *defaultText,
                                 char *out, uint32_t size, const char *file);

// module.cpp
Module loadLibrary(const char *path);
int freeLibrary(Module module);
Proc getProcAddressByOrdinal(Module module, uint16_t ordinal);
Proc getProcAddressByName(Module module, const char *name);
Handle findResource(Module module, uint16_t name, uint16_t type);
uint32_t sizeofResource(Module module, Handle resource);
const void *loadResource(Module module, Handle resource);

// thread.cpp: critical sections, threads, waits and sleep
CriticalSection *createCriticalSection();
void deleteCriticalSection(CriticalSection *lock);
void enterCriticalSection(CriticalSection *lock);
void leaveCriticalSection(CriticalSection *lock);
Handle createThread(ThreadStart start, void *argument, uint32_t *threadId);
uint32_t waitForSingleObject(Handle thread, uint32_t milliseconds);
int getExitCodeThread(Handle thread, uint32_t *exitCode);
void sleep(uint32_t milliseconds);

// process.cpp
int startProgram(const char *const *arguments, uint32_t count);

// sysinfo.cpp: user, machine, version and time
int getUserNameW(uint16_t *buffer, uint32_t *size);
int getComputerNameW(uint16_t *buffer, uint32_t *size);
int getVersionEx(OsVersionInfo *info);
void getSystemTime(SystemTime *utc);
int utcToLocalTime(const SystemTime *utc, SystemTime *local);
int64_t timeNow();

// messagebox.cpp
void messageBox(const char *text, const char *caption);

// spooler.cpp: the spooler calls over the host's KvHostPrinter record
int getPrinterW(Handle printer, uint32_t level, uint8_t *buffer, uint32_t size, uint32_t *needed);
int getJobW(Handle printer, uint32_t jobId, uint32_t level, uint8_t *buffer, uint32_t size,
            uint32_t *needed);
int writePrinter(Handle printer, const void *bytes, uint32_t count, uint32_t *written);

// text.cpp: UTF-16 to UTF-8, the ANSI code page here; case-blind names
int wideToAnsi(const uint16_t *text, int length, char *out, int size);
const char *charNext(const char *position);
const char *charPrev(const char *start, const char *position);
int sameFileName(const char *a, uint32_t aLength, const char *b, uint32_t bLength);
// Names of ini sections and keys and of registry keys and values compare
// without regard to the case of ASCII letters; other bytes stand as they are.
char asciiLower(char c);
bool sameName(std::string_view a, std::string_view b);

} // namespace plat::posix
