// The helper program that the on-device engine compiles with swiftc at first use.
#include "translation/swift_helper.hpp"

namespace translation {

// A Swift program that translates one text, started with a source and a target language identifier
// and, optionally, the text itself. Without a third argument the text is read from standard input
// up to its end, and input that is not UTF-8 becomes an empty text. The translation runs in an
// asynchronous task while the main thread waits on a semaphore, which the task's defer signals on
// success and error alike. The exit code starts at 1 and becomes 0 only after the translation is
// written to standard output; progress and errors go to standard error.
const std::string_view kSwiftHelperSource = R"SWIFT(import Foundation
#if canImport(Translation)
import Translation
#endif

func fail(_ message: String) -> Never {
    FileHandle.standardError.write(("ERROR: " + message + "\n").data(using: .utf8)!)
    exit(1)
}

func note(_ line: String) {
    FileHandle.standardError.write((line + "\n").data(using: .utf8)!)
}

guard #available(macOS 15.0, *) else {
    fail("macOS Sequoia (15.0+) is required for native translation")
}

let arguments = CommandLine.arguments
if arguments.count < 3 {
    fail("Missing arguments")
}
let sourceLanguage = Locale.Language(identifier: arguments[1])
let targetLanguage = Locale.Language(identifier: arguments[2])

let text: String
if arguments.count > 3 {
    text = arguments[3]
} else {
    let input = FileHandle.standardInput.readDataToEndOfFile()
    text = String(data: input, encoding: .utf8) ?? ""
}

var exitCode: Int32 = 1
let finished = DispatchSemaphore(value: 0)

Task {
    defer { finished.signal() }
    let availability = LanguageAvailability()
    let status = await availability.status(from: sourceLanguage, to: targetLanguage)
    note("STATUS: \(status)")
    do {
        let session = TranslationSession(installedSource: sourceLanguage, target: targetLanguage)
        note("PREPARING TRANSLATION...")
        try await session.prepareTranslation()
        note("PREPARATION DONE. TRANSLATING...")
        let response = try await session.translate(text)
        FileHandle.standardOutput.write(response.targetText.data(using: .utf8)!)
        exitCode = 0
    } catch {
        note("ERROR: " + error.localizedDescription)
        exitCode = 1
    }
}

finished.wait()
exit(exitCode)
)SWIFT";

}  // namespace translation
