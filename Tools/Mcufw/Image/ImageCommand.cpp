// mcufw image: what a built PE32 or TE image, an FFS file, a firmware volume or a whole flash
// image holds, parsed with the flash library; the whole report, or one line per region, volume
// and file.
#include <iostream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "Tools/Cli/CommandLine.h"
#include "Tools/Cli/EscapeText.h"
#include "Tools/Cli/FileArguments.h"
#include "Tools/Flash/Ffs.h"
#include "Tools/Flash/FlashAddress.h"
#include "Tools/Flash/FlashImage.h"
#include "Tools/Flash/PeImage.h"
#include "Tools/Flash/Te.h"
#include "Tools/Flash/VariableStore.h"
#include "Tools/Mcufw/Commands.h"
#include "Tools/Mcufw/Image/CodeReport.h"
#include "Tools/Mcufw/Image/FileReport.h"
#include "Tools/Mcufw/Image/ImageSummary.h"
#include "Tools/Mcufw/Image/StoreReport.h"
#include "Tools/Mcufw/Image/VolumeReport.h"
#include "Tools/Mcufw/ToolFiles.h"

namespace mcufw {
namespace {

enum class FileKind { Pe, Te, VariableStore, Volume, Ffs, FlashImage };

// The kind is taken from the bytes, not the name.
FileKind KindOf(std::span<const uint8_t> Bytes) {
  if (Bytes.size() >= 2 && Bytes[0] == 'M' && Bytes[1] == 'Z') {
    return FileKind::Pe;
  }
  if (Bytes.size() >= 2 && Bytes[0] == 'V' && Bytes[1] == 'Z') {
    return FileKind::Te;
  }
  if (IsVolume(Bytes)) {
    return flash::IsVariableStoreVolume(Bytes) ? FileKind::VariableStore : FileKind::Volume;
  }
  if (IsFfsFile(Bytes) || !HoldsVolume(Bytes)) {
    return FileKind::Ffs;
  }
  return FileKind::FlashImage;
}

// The whole report of the file, written to Report; its problems added to Problems.
void Report(std::ostream &Out, std::span<const uint8_t> Bytes, FileKind Kind,
            std::optional<uint64_t> Base, std::vector<std::string> &Problems) {
  // Each heading only once the file reads as what it names: a file that is no image prints
  // nothing but its error.
  switch (Kind) {
    case FileKind::Pe:
      flash::ParsePe(Bytes);
      Out << "PE32 image\n";
      Problems = ShowPe(Out, Bytes, "  ");
      return;
    case FileKind::Te:
      flash::ParseTe(Bytes);
      Out << "TE image\n";
      Problems = ShowTe(Out, Bytes, "  ", std::nullopt);
      return;
    case FileKind::VariableStore: {
      const std::optional<uint64_t> At = flash::PlaceInFlash(Bytes, Base).Base;
      Out << fmt::format("variable store volume\n  length        {} bytes, {}\n", Bytes.size(),
                         At ? fmt::format("flash 0x{:08X}..0x{:08X}", *At, *At + Bytes.size() - 1)
                            : std::string("flash address unknown"))
          << VariableStoreReport(Bytes, At, Problems);
      return;
    }
    case FileKind::Volume:
      // A bare volume lies where --base says; without it, its address is unknown and so is
      // whether its images run in place (Tools/Flash/FlashAddress.h).
      ShowVolume(Out, Bytes, flash::PlaceInFlash(Bytes, Base).Base, Problems);
      return;
    case FileKind::Ffs:
      try {
        flash::ParseFile(Bytes);
      } catch (const flash::FormatError &Error) {
        throw flash::FormatError(
            fmt::format("neither a PE32 or TE image nor a firmware volume or flash image nor an "
                        "FFS file: {}",
                        Error.what()));
      }
      Out << "FFS file\n";
      ShowFfs(Out, Bytes, "  ", {}, Problems);
      return;
    case FileKind::FlashImage:
      ShowFlashImage(Out, Bytes, *flash::PlaceInFlash(Bytes, Base).Base, Problems);
      return;
  }
}

// The summary of a volume or a flash image: what reads up to the first fault. Other files are
// one image or file, for which the whole report is the summary.
std::optional<ImageSummary> Summarize(std::span<const uint8_t> Bytes, FileKind Kind,
                                      std::optional<uint64_t> Base) {
  if (Kind == FileKind::Volume) {
    return SummarizeVolume(Bytes, flash::PlaceInFlash(Bytes, Base).Base);
  }
  if (Kind == FileKind::FlashImage) {
    return SummarizeFlashImage(Bytes, *flash::PlaceInFlash(Bytes, Base).Base);
  }
  return std::nullopt;
}

}  // namespace

int RunImage(const std::string &File, std::optional<uint64_t> Base, ImageView View) {
  FileArguments Files;
  Files.Input("image FILE", File);
  Files.Check();
  std::vector<uint8_t> Bytes = ReadInputFile(File, kMaxImageFileBytes, "image");
  const FileKind Kind = KindOf(Bytes);
  std::vector<std::string> Problems;
  // The report is held until the whole file has been read: a file that turns out to be no
  // image gets its error alone, not the first lines of a report that cannot be finished.
  std::ostringstream Whole;
  std::optional<ImageSummary> Summary;
  if (View != ImageView::Report) {
    Summary = Summarize(Bytes, Kind, Base);
    if (!Summary && View == ImageView::Json) {
      throw cli::UsageError(
          fmt::format("{}: --json reads a firmware volume or a flash image, not a single image or "
                      "FFS file",
                      File));
    }
  }
  if (!Summary || Summary->Fault.empty()) {
    try {
      Report(Whole, Bytes, Kind, Base, Problems);
    } catch (const flash::FormatError &Error) {
      throw std::runtime_error(fmt::format("{}: {}", File, Error.what()));
    }
  }
  if (View == ImageView::Json) {
    std::cout << SummaryJson(*Summary, Problems);
  } else if (Summary) {
    std::cout << SummaryText(*Summary);
  } else {
    std::cout << Whole.str();
  }
  if (View != ImageView::Json) {
    for (const std::string &Problem : Problems) {
      std::cout << "problem: " << cli::EscapeText(Problem) << '\n';
    }
  }
  // A damaged image is shown up to its fault and fails like any problem.
  return Problems.empty() && (!Summary || Summary->Fault.empty()) ? kExitClean : kExitFailure;
}

void AddImageCommand(cli::CommandLine &Tool, CLI::App &Parent) {
  struct ImageOptions {
    std::string File;
    std::optional<uint64_t> Base;
    bool Summary = false;
    bool Json = false;
  };
  auto Options = std::make_shared<ImageOptions>();
  CLI::App *Command = Tool.AddCommand(
      Parent, "image",
      "inspect a PE32 (.efi) or TE (.te) image, an FFS file (.ffs), a volume (.fv) or a flash "
      "image",
      [Options] {
        return RunImage(Options->File, Options->Base,
                        Options->Json      ? ImageView::Json
                        : Options->Summary ? ImageView::Summary
                                           : ImageView::Report);
      });
  Command->add_option("FILE", Options->File, "the image, FFS file, firmware volume or flash image")
      ->required()
      ->check(cli::FilePath());
  Command
      ->add_option(
          "--base", Options->Base,
          "flash address of a firmware volume (default: unknown) or of a flash image's "
          "first byte (default: the image, or its descriptor's BIOS region, ends at 4 GiB)")
      ->transform(cli::Number(flash::FLASH_ADDRESS_LIMIT - 1, "below 4 GiB"));
  CLI::Option *Summary = Command->add_flag(
      "--summary", Options->Summary,
      "one line per region, volume and file of a volume or flash image, read up to its first "
      "fault");
  Command->add_flag("--json", Options->Json, "the summary as JSON, with the problems found")
      ->excludes(Summary);
}

}  // namespace mcufw
