// The driver's ini file: the key table that turns a module key number into a
// key name, the reading of a key's value, and the full path of the file a key
// names, which always lies in the ini file's own directory. An ini file and a
// composed path outside the printer-driver directory are refused
// (driver_root.h): nothing is read, loaded or started from them.
#pragma once

#include "platform.h"

#include <cstdint>

// Every key is read from this one section.
inline constexpr char kDriverIniSection[] = "User Mode Printer Driver Information";
// The default text of every read: what an absent key, section or file yields.
inline constexpr char kDriverIniMissing[] = "Error";

// The key table: number and key name, spelled as the driver spells them.
#define KV_MODULE_KEYS(X)                                                                          \
    X(1, SplResourceModule)                                                                        \
    X(2, UserIFModule)                                                                             \
    X(6, CompressModule)                                                                           \
    X(7, OutputModule)                                                                             \
    X(10, OutputModule95)                                                                          \
    X(11, KjlGenModule)                                                                            \
    X(12, PtnGenModule)                                                                            \
    X(13, NameDBModuleP)                                                                           \
    X(14, NameDBModuleI)                                                                           \
    X(16, DrvPageModule)                                                                           \
    X(17, PrnPageModule)                                                                           \
    X(19, CMTableData)                                                                             \
    X(20, ColorTransModule)                                                                        \
    X(21, PrnMonoModule)                                                                           \
    X(22, DrvMonoModule)                                                                           \
    X(24, Form3Module)                                                                             \
    X(25, HelpFile)                                                                                \
    X(26, HelpFileS)                                                                               \
    X(27, IMMDModule)                                                                              \
    X(28, JobConModule)                                                                            \
    X(29, CfgFileI)                                                                                \
    X(30, DatFileI)                                                                                \
    X(31, UcfFileI)                                                                                \
    X(32, WatFileI)                                                                                \
    X(33, ReplayModuleI)                                                                           \
    X(34, OutputModuleI)                                                                           \
    X(35, UIModuleI)                                                                               \
    X(36, UIRESModuleI)                                                                            \
    X(37, UIRES2ModuleI)                                                                           \
    X(38, UtilModuleI)                                                                             \
    X(39, DispMsgModule)                                                                           \
    X(40, PrnInfoModuleI)                                                                          \
    X(41, PrnInfo2ModuleI)                                                                         \
    X(42, PrnModelIDI)                                                                             \
    X(43, UMDModule)                                                                               \
    X(44, LangIDI)                                                                                 \
    X(45, STMModuleI)                                                                              \
    X(46, STM2ModuleI)                                                                             \
    X(47, ModelNameI)                                                                              \
    X(48, ICMCheckSumI)                                                                            \
    X(49, ProgressMeterI)                                                                          \
    X(50, ExeNameI)                                                                                \
    X(51, ManualSetData)                                                                           \
    X(52, StampMarkData)                                                                           \
    X(53, MNLFile)                                                                                 \
    X(54, STMFile)                                                                                 \
    X(55, TagData)                                                                                 \
    X(56, RAWHandlerModule)                                                                        \
    X(57, PrePrnI)                                                                                 \
    X(58, PreviewUII)                                                                              \
    X(59, PrePrnJobConI)                                                                           \
    X(60, PrePrnUMRI)                                                                              \
    X(61, PrePrnIMMDI)                                                                             \
    X(62, PrePrnOutputI)                                                                           \
    X(65, MWModule)                                                                                \
    X(66, HalftoneEngineModule)                                                                    \
    X(67, OutPutResource)                                                                          \
    X(68, WaterMarkDialog)                                                                         \
    X(69, InkDispControl)                                                                          \
    X(70, OutPutResouceNum)                                                                        \
    X(71, PreviewUI2I)                                                                             \
    X(72, InfFileNameI)                                                                            \
    X(73, STM3ModuleI)                                                                             \
    X(74, KVWSRUN)                                                                                 \
    X(75, KVWSENV)                                                                                 \
    X(76, KVWSTMS)                                                                                 \
    X(77, KVWSRCV)                                                                                 \
    X(79, UMDModule95)                                                                             \
    X(80, FreePaperData)                                                                           \
    X(81, FRPFile)                                                                                 \
    X(82, UserIFModuleHighEnd)                                                                     \
    X(83, UMDModuleNT4)                                                                            \
    X(85, StampResourceModule)                                                                     \
    X(86, StampMarkDll)                                                                            \
    X(87, IMMDMonoModule)                                                                          \
    X(88, NameDBModuleMonoP)                                                                       \
    X(89, OutputModuleI_QSLP3)                                                                     \
    X(93, EventLogI)                                                                               \
    X(94, StampSpec)                                                                               \
    X(95, STM3Module)                                                                              \
    X(96, LocalizeFileI)                                                                           \
    X(97, SAInstI)                                                                                 \
    X(98, SADatI)                                                                                  \
    X(100, ZBPLPTI)                                                                                \
    X(101, ZBPrflI)                                                                                \
    X(102, ZBAPII)                                                                                 \
    X(103, ZBPShareI)                                                                              \
    X(104, ZBPSAgentI)                                                                             \
    X(105, ZBAPIX)                                                                                 \
    X(106, D4PacketI)                                                                              \
    X(107, DevIDNCT)                                                                               \
    X(108, StatusNCT)                                                                              \
    X(109, ZBRcvCTO)

// Module key numbers, named after their keys: kModuleJobConModule is 28.
enum ModuleKey : uint16_t {
#define KV_MODULE_KEY_ENUMERATOR(number, name) kModule##name = number,
    KV_MODULE_KEYS(KV_MODULE_KEY_ENUMERATOR)
#undef KV_MODULE_KEY_ENUMERATOR
};

// The highest number with a key.
constexpr uint32_t kLastModuleKey = 109;

// The key name of a number, or null when the number has none.
const char *ModuleKeyName(uint32_t moduleKey);

// Reads the key's value from the ini file into out (at most size characters
// with the terminator; size counts as a 16-bit number). 1 when the key has a
// name and the text read is not the missing-value marker. A number without a
// key fails without reading the file. A value that fills the whole buffer
// may have been cut by the reader and is refused as well. An ini path outside
// the printer-driver directory yields the missing-value marker unread.
int ReadDriverIniValue(uint32_t moduleKey, const char *iniPath, char *out, uint32_t size);

// Full path of the file the key names: the ini file's directory with its
// separator, followed by the value as read. out holds plat::kMaxPath
// characters. Fails for a null out, a failed read, an ini path without a
// directory part, a path that would not fit, and a value that is absolute,
// has a ".." component or leaves the printer-driver directory otherwise.
int ResolveModulePath(uint32_t moduleKey, char *out, const char *iniPath);

// Full path of name in the ini file's directory: that directory with its
// separator, followed by name. out holds plat::kMaxPath characters and is
// left as it was on failure. Fails for a null argument, an ini path without
// a directory part, a path that would not fit, and a path outside the
// printer-driver directory (as ResolveModulePath).
int IniDirectoryPath(const char *iniPath, const char *name, char *out);

// Loads the resource module (key 1) that the ini file names; null when its
// path cannot be resolved or the library cannot be loaded. Nothing is reported.
plat::Module LoadResourceModule(const char *iniPath);

// Unloads a module; a null handle is ignored.
void FreeModule(plat::Module module);
