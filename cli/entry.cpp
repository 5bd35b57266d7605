// SPDX-License-Identifier: Apache-2.0
#include "cli/entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/board.h"
#include "cli/device_state.h"
#include "cli/dry_run.h"
#include "cli/install_plan.h"
#include "cli/json_output.h"
#include "cli/process.h"
#include "cli/slot_mode.h"
#include "cli/progress_view.h"
#include "cli/summary.h"
#include "cli/texts.h"
#include "cli/url_install.h"
#include "cli/url_options.h"
#include "common/report.h"
#include "cli/run_settings.h"
#include "common/stream_reader.h"
#include "common/unique_fd.h"
#include "common/whole_io.h"
#include "flash/check_image.h"
#include "flash/install_image.h"
#include "format/format.h"
#include "rom/info.h"
#include "rom/open.h"
#include "trust/verified_reader.h"
#include "trust/verify_image.h"

namespace {

// --directory names a directory that is there: otherwise every block would
// fail alike, one line each. A symbolic link in its place is refused: in a
// working directory that others can write, a link planted under the name
// would send the files wherever it points.
bool is_directory(const char* path) {
  struct stat st;
  if (::lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
    bk_report(CLI_MSG_DIRECTORY_IS_LINK, path);
    return false;
  }
  if (::stat(path, &st) != 0) {
    bk_report(CLI_MSG_DIRECTORY_FAILED, path);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    bk_report(CLI_MSG_DIRECTORY_FAILED, path);
    return false;
  }
  return true;
}

// An installation's run: its plan, worked out once from the command line,
// and what its pre-flight cleared, which the installation then follows.
struct Installation {
  std::vector<PreflightHeader> headers;  // a signed stream's, from its companion
  InstallPlan plan;
  PreparedInstall prepared;
};

// What the mode found or did, for the summary line and the JSON document.
struct ModeRecords {
  InstallOutcome outcome;
  RomListing listing;
};

// How an installation shows its progress: --progress lines on standard
// output; on a terminal an updating line on standard error, unless -V
// already prints every step; else nothing.
struct ProgressChoice {
  TerminalProgress terminal{stderr};
  ProgressWatch watch{nullptr, nullptr};

  explicit ProgressChoice(const RunSettings& s) {
    if (s.progress) {
      watch = {cli_progress_lines, nullptr};
    } else if (!s.verbose && ::isatty(STDERR_FILENO) == 1) {
      watch = {cli_progress_terminal, &terminal};
    }
  }
};

// The listing record is read by the JSON document alone: without --json
// (and in a build without it) the walk keeps none.
RomListing* listing_of(const RunSettings& s, ModeRecords* records) {
  return s.json && cli_json_available() ? &records->listing : nullptr;
}

// Under --json standard output carries the document alone: it is kept on a
// descriptor of its own, and descriptor 1 (every line the program prints)
// goes to standard error from here on. Returns the document's descriptor,
// or -1.
int claim_standard_output() {
  std::fflush(stdout);
  const int document = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (document < 0) return -1;
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    ::close(document);
    return -1;
  }
  return document;
}

// The mode's record, at the end of the run: the summary line of an
// installation, and with --json the document.
void report_mode(const RunSettings& s, const ModeRecords& records, bool ok, int document) {
  if (s.mode == RUN_MODE_EXECUTE) {
    cli_print_summary(stdout, records.outcome, cli_summary_run(s));
    if (!ok) cli_print_device_state(stdout, records.outcome);
  }
  if (document < 0 || s.mode == RUN_MODE_CHECK) return;
  std::string text;
  if (s.mode == RUN_MODE_EXECUTE) {
    text = cli_json_installation(s.image_path, records.outcome, ok, s.simulate);
  } else if (s.mode == RUN_MODE_EXTRACT) {
    text = cli_json_extraction(s.image_path, records.listing, ok);
  } else {
    text = cli_json_listing(s.image_path, records.listing, s.all_info, ok);
  }
  // A reader that went away loses the document; the exit status still
  // says how the run went.
  (void)bk_write_all(document, text.data(), text.size());
}

// A run refused before its mode began (the signature check, the board
// file, an image that changed before the run): the document still comes,
// saying that nothing was done and with the line that said why. Returns
// the exit status.
int refused_before_mode(const RunSettings& s, int document) {
  std::fflush(stdout);
  if (document < 0 || s.mode == RUN_MODE_CHECK) return CLI_EXIT_FAILED;
  ModeRecords records;
  records.outcome.refused = true;
  records.outcome.stopped_at = 0;
  records.outcome.stop_message = bk_last_report();
  records.listing.end_message = bk_last_report();
  report_mode(s, records, false, document);
  return CLI_EXIT_FAILED;
}

// Closes the document's descriptor on every return path.
struct DocumentFd {
  int fd = -1;
  ~DocumentFd() {
    if (fd >= 0) ::close(fd);
  }
};

// Releases the checked image on every return path. While it is held, the
// mode reads the image only through the verified reader: each 64 KiB
// chunk is compared with the digest recorded while the signature was
// checked before anyone sees its bytes.
struct CheckedImage {
  TrustedImage image;
  std::optional<VerifiedReader> verified;
  ~CheckedImage() {
    verified.reset();  // its thread may be reading image.fd
    trust_release_image(&image);
  }
  bool held() const { return image.fd >= 0; }
  bool verify_reads(bool stream) { return verified.emplace(image.fd, stream, &image.digests).ready(); }
};

// An unsigned image read from standard input ("-"): a duplicate of it
// (the decoders refuse descriptor 0) read forward by a stream reader.
struct StreamedImage {
  UniqueFd fd;
  std::optional<StreamReader> stream;
  bool open() {
    fd.reset(::fcntl(0, F_DUPFD_CLOEXEC, 3));
    return fd.valid() && stream.emplace(fd.get()).ready();
  }
};

bool is_stream(const char* image_path) { return std::strcmp(image_path, "-") == 0; }

// The image as the mode reads it, one reader for the whole run: checked
// against its signature, an unsigned stream of standard input, or the
// plain file, opened where the mode first reads it.
struct RunImage {
  CheckedImage checked;
  StreamedImage streamed;
  RomFile file;                      // the plain file's opening
  std::optional<FileReader> plain;   // and its reader
  bool stream = false;
  ImageReader* reader = nullptr;
  // A checked file's metadata, a first refusal of a file written since the
  // check (the chunk digests are what proves it); a stream has no name to
  // look at.
  bool watch_file = false;

  bool unchanged(const char* image_path) const {
    return !watch_file || trust_image_unchanged(checked.image, image_path) == BK_OK;
  }
  // The run's reader: the checked or streamed image's, or the plain file
  // opened now, once. Null after the line of a file that cannot be opened.
  ImageReader* reader_for(const char* image_path) {
    if (reader != nullptr) return reader;
    // What the line of a failed open leaves is the mode's last report.
    bk_forget_last_report();
    if (rom_open_file(image_path, &file) == BK_OK) reader = &plain.emplace(static_cast<UniqueFd&&>(file.opened));
    return reader;
  }
};

// The document's record of a listing whose image could not be opened: the
// line that said why.
int listing_unopened(const RunSettings& s, ModeRecords* records) {
  if (RomListing* listing = listing_of(s, records)) listing->end_message = bk_last_report();
  return BK_FAILED;
}

// installation: the plan of -e and what its pre-flight cleared (which
// opened the image's reader).
int run_mode(const RunSettings& s, RunImage* image, Installation* installation, ModeRecords* records) {
  switch (s.mode) {
    case RUN_MODE_EXECUTE:
      if (s.reboot) watchdog_write("0");
      {
        const ProgressChoice progress(s);
        stop_signals_catch();
        const int result = install_image(s.image_path, *image->reader, installation->plan, &installation->prepared,
                                         &records->outcome, &progress.watch);
        stop_signals_restore();
        return result;
      }
    case RUN_MODE_EXTRACT: {
      if (s.verbose) bk_report(CLI_MSG_EXTRACT, s.image_path);
      if (s.extract_dir != nullptr && !is_directory(s.extract_dir)) return BK_FAILED;
      ImageReader* reader = image->reader_for(s.image_path);
      if (reader == nullptr) return listing_unopened(s, records);
      return rom_extract_image(s.image_path, *reader, s.extract_dir != nullptr ? s.extract_dir : "./",
                               s.option_flags, s.with_header, listing_of(s, records));
    }
    case RUN_MODE_CHECK: {
      ImageReader* reader = image->reader_for(s.image_path);
      return reader != nullptr ? flash_check_image(s.image_path, *reader) : BK_FAILED;
    }
    default: {
      if (s.verbose) bk_report(CLI_MSG_SHOW_INFO, s.image_path);
      // The document takes the place of the labelled lines.
      records->listing.print_lines = !s.json;
      ImageReader* reader = image->reader_for(s.image_path);
      if (reader == nullptr) return listing_unopened(s, records);
      return rom_show_info(s.image_path, *reader, s.option_flags, s.all_info, listing_of(s, records));
    }
  }
}

// Under --json the document's descriptor, kept from standard output.
// CLI_EXIT_OK when the run may go on, else its exit status.
int claim_document(const RunSettings& s, DocumentFd* document) {
  if (!s.json) return CLI_EXIT_OK;
  if (!cli_json_available()) {
    bk_report(CLI_MSG_NO_JSON);
    return CLI_EXIT_USAGE;
  }
  document->fd = claim_standard_output();
  return document->fd >= 0 ? CLI_EXIT_OK : CLI_EXIT_FAILED;
}

// A signed image is checked before anything else happens: no process is
// stopped, nothing shown, written or erased for an image that fails.
// CLI_EXIT_OK with the image ready, else the exit status.
int open_run_image(const RunSettings& s, RunImage* image) {
  if (s.signature_path != nullptr && s.public_key_path == nullptr) cli_usage_error(CLI_MSG_SIGNATURE_NEEDS_KEY);
  image->stream = is_stream(s.image_path);
  const bool data_check = (uint32_t(s.option_flags) & ROM_FLAG_CHECK_MASK) != 0;
  // A data check reads a payload before it is used, which a stream
  // cannot give twice; refused rather than silently skipped.
  if (image->stream && data_check) {
    bk_report(CLI_MSG_STREAM_DATA_CHECK);
    return CLI_EXIT_FAILED;
  }
  // Show info without a data check reads the walk's headers and nothing
  // else: only their chunks need digests.
  const bool headers_only = s.mode == RUN_MODE_SHOW_INFO && !data_check;
  CheckedImage& checked = image->checked;
  if (s.public_key_path != nullptr &&
      trust_check_image({s.image_path, s.public_key_path, s.signature_path, s.verbose, image->stream, headers_only},
                        &checked.image) != BK_OK) {
    return CLI_EXIT_FAILED;
  }
  if (checked.held() && !checked.verify_reads(image->stream)) {
    bk_report(CLI_MSG_NO_MEMORY_FOR_CHECK, s.image_path);
    return CLI_EXIT_FAILED;
  }
  if (image->stream && !checked.held() && !image->streamed.open()) {
    bk_report(CLI_MSG_STREAM_OPEN_FAILED);
    return CLI_EXIT_FAILED;
  }
  if (checked.held()) {
    image->reader = &*checked.verified;
  } else if (image->stream) {
    image->reader = &*image->streamed.stream;
  }
  image->watch_file = checked.held() && !image->stream;
  return CLI_EXIT_OK;
}

// The pre-flight and the locks of -e. BK_OK when the installation may
// begin; otherwise nothing was erased, and the summary (and the document)
// say which blocks the pre-flight refused.
//
// A signed file is read three times, each for a reason of its own: whole by
// the signature check (the signature covers the file, and the chunk
// digests are recorded on the way), its headers by the pre-flight (nothing
// is erased for an image that cannot go in whole), and every block by the
// installation. The last two read through the verified reader, which
// checks each chunk against its digest again: the file may have been
// written since the read before.
int prepare_installation(const RunSettings& s, RunImage* image, Installation* installation, ModeRecords* records,
                         int document) {
  if (s.verbose) bk_report(CLI_MSG_EXECUTE, s.image_path);
  if (!image->unchanged(s.image_path)) return BK_FAILED;
  // A signed stream's companion gives every block header in advance; an
  // unsigned stream is checked block by block as it comes.
  installation->headers = cli_preflight_headers(image->checked.image.headers);
  const bool vouched = image->stream && image->checked.held();
  installation->plan = cli_install_plan(s, image->stream, vouched ? &installation->headers : nullptr);
  ImageReader* reader = image->reader_for(s.image_path);
  if (reader != nullptr && install_prepare(s.image_path, *reader, installation->plan, &installation->prepared) == BK_OK) {
    return BK_OK;
  }
  install_outcome_refused(installation->prepared, &records->outcome);
  report_mode(s, *records, false, document);
  return BK_FAILED;
}

// Detaches (or only leaves the caller's session) and stops the other
// processes when asked. False when the checked file changed meanwhile.
//
// Only a run that stops every other process leaves its caller's session:
// its own shell is among what it stops, and it must outlive it. Every other
// run stays in the process group it was started in, so that Ctrl-C and a
// hangup of the terminal reach it as they reach the script that started it
// (from a script burnkit is no group leader, so setsid would succeed and
// take it out of the terminal's reach).
bool detach_and_stop(const RunSettings& s, const RunImage& image) {
  if (s.background) {
    daemonize();
  } else if (s.kill_others) {
    (void)setsid();  // fails harmlessly when already a group leader
  }
  if (!image.unchanged(s.image_path)) return false;
  if (s.kill_others) stop_other_processes();
  return image.unchanged(s.image_path);
}

// --check of several images: each is opened, checked and reported on its
// own, as if it had been named alone; the run fails when any of them fails,
// and a failed one does not keep the others from being checked.
int check_images(const RunSettings& s) {
  std::vector<const char*> paths{s.image_path};
  paths.insert(paths.end(), s.more_images.begin(), s.more_images.end());
  bool all_passed = true;
  for (const char* path : paths) {
    RunSettings one = s;
    one.image_path = path;
    one.more_images.clear();
    RunImage image;
    Installation installation;
    ModeRecords records;
    const bool passed = open_run_image(one, &image) == CLI_EXIT_OK && image.unchanged(path) &&
                        run_mode(one, &image, &installation, &records) >= 0;
    if (!passed) bk_report(CLI_MSG_CHECK_FAILED_OF_SEVERAL, path);
    all_passed = all_passed && passed;
  }
  std::fflush(stdout);
  return all_passed ? CLI_EXIT_OK : CLI_EXIT_FAILED;
}

// The process's own guards, set before anything is opened or printed.
bool guard_process() {
  // Before anything is opened or printed: started with standard output
  // closed, the first device opened would become descriptor 1 and every
  // flushed line would go into the flash.
  if (keep_standard_descriptors() != BK_OK) return false;
  // A reader that goes away (| head) must not end an installation in the
  // middle of a block: a line that cannot be written is lost, the run goes
  // on, and the exit status says how it went.
  std::signal(SIGPIPE, SIG_IGN);
  // Likewise past a file-size limit (ulimit -f): an extracted block or a
  // simulation file that cannot grow fails its write with EFBIG and says
  // so, where SIGXFSZ would end the process without a line.
  std::signal(SIGXFSZ, SIG_IGN);
  return true;
}

// A mode that reads an image: open it, choose the slot, prepare and lock
// the installation, detach or stop what was asked, run, and report.
int run_image_mode(RunSettings& settings, int document_fd) {
  const RunSettings& s = settings;
  RunImage image;
  if (const int status = open_run_image(s, &image); status != CLI_EXIT_OK) {
    return status == CLI_EXIT_FAILED ? refused_before_mode(s, document_fd) : status;
  }
  // Slot mode: the slot is chosen, and the image allowed into it, before
  // the pre-flight, which then probes the chosen slot's partitions.
  CliSlotInstall slot;
  if (s.install_slot != 0) {
    const CliSlotImage signed_as{image.checked.held(), image.checked.held() ? &image.checked.image.trusted_comment : nullptr};
    if (cli_slot_install_begin(s, signed_as, &slot) != BK_OK) return refused_before_mode(s, document_fd);
    settings.routes = slot.routes();
  }

  // The pre-flight and the locks come before anything else acts: an image
  // that cannot go in whole stops no process, and -k never stops another
  // installer in the middle of its partition. A background copy shares the
  // locks with its parent.
  Installation installation;
  ModeRecords records;
  if (s.mode == RUN_MODE_EXECUTE && prepare_installation(s, &image, &installation, &records, document_fd) != BK_OK) {
    return CLI_EXIT_FAILED;
  }
  if (s.install_slot != 0 && cli_slot_check_plan(slot, installation.prepared) != BK_OK) {
    return refused_before_mode(s, document_fd);
  }
  if (!detach_and_stop(s, image)) return refused_before_mode(s, document_fd);
  int result = run_mode(s, &image, &installation, &records);
  // The one environment write, once the slot is complete.
  if (result >= 0 && s.install_slot != 0) result = cli_slot_install_commit(&slot, records.outcome);
  report_mode(s, records, result >= 0, document_fd);
  if (result < 0) {
    std::fflush(stdout);
    return CLI_EXIT_FAILED;
  }
  if (s.reboot) finish_and_reboot();
  std::fflush(stdout);
  return CLI_EXIT_OK;
}

}  // namespace

int cli_main(int argc, char** argv) {
  if (!guard_process()) return CLI_EXIT_FAILED;
  RunSettings settings;
  cli_parse_args(argc, argv, &settings);
  const RunSettings& s = settings;  // read-only from here on
  DocumentFd document;
  if (const int status = claim_document(s, &document); status != CLI_EXIT_OK) return status;
  // A description that does not read stops the run before it detaches or
  // stops anything, as a refused command line: a firmware build that checks
  // its image this way must not pass on a typing error.
  if (cli_use_geometry(s) < 0) cli_usage_error(nullptr);
  if (!s.more_images.empty()) return check_images(s);
  const bool slot_command =
      s.mode == RUN_MODE_SLOT_STATUS || s.mode == RUN_MODE_MARK_GOOD || s.mode == RUN_MODE_ROLLBACK;
  if ((slot_command || s.install_slot != 0) && !cli_slots_available()) {
    bk_report("%s", CLI_MSG_NO_SLOTS);
    return CLI_EXIT_USAGE;
  }
  if (slot_command) return cli_slot_command(s, document.fd);
  // Which board this is, for the board check of -e: read before anything
  // acts, as the command line is.
  if (s.mode == RUN_MODE_EXECUTE && cli_read_board(&settings) != BK_OK) return refused_before_mode(s, document.fd);
  if (cli_names_url(s.image_path)) return cli_url_install(s, document.fd);
  return run_image_mode(settings, document.fd);
}
