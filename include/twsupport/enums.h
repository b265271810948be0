/*
 * Gives fixed numbers to the outcomes, errors, line speeds and member identities that the
 * component exchanges with its hosts. The enums are unscoped with a 32-bit signed base, so their
 * values convert to plain integers without a cast and their names share the namespace, kept apart
 * by prefixes. A number has meaning only within its own enum.
 */
#pragma once

#include <cstdint>

namespace twsupport {

enum SupportFileGenerateStatus : std::int32_t {
    sfgfOK = 0,
    sfgfNoUserInfo = 1,
    sfgfNoTempFolder = 2,
    sfgfUserCancelled = 3,
};

// Not interchangeable with the other status enums: cancelling is 5 here but 3 in
// SupportFileGenerateStatus.
enum SupportFileTransmitStatus : std::int32_t {
    sftfOK = 0,
    sftfNoInternet = 1,
    sftfUnableToConnect = 2,
    sftfUnableToWriteFile = 3,
    sftfUnableToReadSourceFile = 4,
    sftfUserCancelled = 5,
    sftfSupportCFGFileNotFound = 6,
    sftfNoCustomerID = 7,
    sftfSourceFileNotFound = 8,
    sftfNoEmailAddress = 9,
    sftfFileTooLarge = 10,
    sftfNoProductRef = 11,
    sftfEmailNotifyFailed = 12,
    sftfEmailAddressBlocked = 13,
    sftfUIDBlocked = 14,
};

// Equals sfeFileDoesNotExist, so the number alone cannot tell this warning from that error.
enum SupportFileWarning : std::int32_t {
    sfwFileSizeExceedsWarning = -2147221503,  // 0x80040001
};

// Decimal because the literal 0x80040001 is 2147745793, too large for the signed base; subtracting
// 2^32 gives -2147221503. The next number, -2147221498, is taken by kErrDetailsNotStored.
enum SupportFileError : std::int32_t {
    sfeFileDoesNotExist = -2147221503,  // 0x80040001
    sfeNoProductRef = -2147221502,      // 0x80040002
    sfeNoCustomerID = -2147221501,      // 0x80040003
    sfeNoemail = -2147221500,           // 0x80040004
    sfeRegDoesNotExist = -2147221499,   // 0x80040005
};

// Kilobits per second. csDualISDN and csADSLLow share their value.
enum ConnectionSpeeds : std::int32_t {
    csDialup = 32,
    csISDN = 64,
    // A switch cannot list both 128 names, as duplicate case labels do not compile.
    csDualISDN = 128,
    csADSLLow = 128,
    csADSLMed = 256,
    csADSLHigh = 512,
    csT1 = 2048,
};

enum enGetSupportConfigResult : std::int32_t {
    gscrOK = 0,
    gscrNoInternet = 1,
    gscrSupportCFGFileNotFound = 2,
};

// Dispatch numbers of the component's events: their identity for automation hosts.
enum SupportFileGeneratorEventId : std::int32_t {
    evCreationStarted = 1,
    evCreationProgress = 2,
    evCreationFinished = 3,
    evCreationError = 4,
    evTransmissionStarted = 5,
    evTransmissionProgress = 6,
    evTransmissionFinished = 7,
    evTransmissionError = 8,
    evTransmissionWarning = 9,
    evSaveFinished = 10,
    evSaveError = 11,
};

// Dispatch numbers of the members of CSupportUserInfo.
enum CSupportUserInfoDispId : std::int32_t {
    dispContactName = 0x40030019,
    dispCompany = 0x4003001A,
    dispAddress = 0x4003001B,
    dispEmail = 0x4003001C,
    dispTelephone = 0x4003001D,
    dispInfoSufficient = 0x60030000,
    dispShowEditDialog = 0x60030001,
    dispFullInformation = 0x60030002,
    dispFullSimpleInformation = 0x60030003,
    dispSetFromFullInformation = 0x60030004,
    dispSaveUserDetails = 0x60030005,
    dispLoadUserDetails = 0x60030006,
};

}  // namespace twsupport
