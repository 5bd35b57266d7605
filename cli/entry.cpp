// SPDX-License-Identifier: Apache-2.0
#include "cli/entry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "cli/args.h"
#include "cli/dry_run.h"
#include "cli/process.h"
#include "cli/texts.h"
#include "common/image_source.h"
#include "common/report.h"
#include "common/run_settings.h"
#include "flash/install_image.h"
#include "rom/check_image.h"
#include "rom/info.h"
#include "trust/verified_source.h"
#include "trust/verify_image.h"

namespace {

// --directory names a directory that is there: otherwise every block would
// fail alike, one line each.
bool is_directory(const char* path) {
  struct stat st;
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

// image_fd: the checked descriptor of a signed image, or -1.
int run_mode(const RunSettings& s, int image_fd) {
  switch (s.mode) {
    case RUN_MODE_EXECUTE:
      if (s.verbose) bk_report(CLI_MSG_EXECUTE, s.image_path);
      if (s.reboot) watchdog_write("0");
      {
        stop_signals_catch();
        const int result = install_image(s.image_path, s, image_fd);
        stop_signals_restore();
        return result;
      }
    case RUN_MODE_EXTRACT:
      if (s.verbose) bk_report(CLI_MSG_EXTRACT, s.image_path);
      if (s.extract_dir != nullptr && !is_directory(s.extract_dir)) return BK_FAILED;
      return rom_show_info(s.image_path, s.extract_dir != nullptr ? s.extract_dir : "./", s.option_flags,
                           s.with_header, 1, image_fd);
    case RUN_MODE_CHECK:
      return rom_check_image(s.image_path, image_fd);
    default:
      if (s.verbose) bk_report(CLI_MSG_SHOW_INFO, s.image_path);
      return rom_show_info(s.image_path, nullptr, s.option_flags, 0, s.all_info, image_fd);
  }
}

// Releases the checked image on every return path. While it is held,
// every read of the image goes through the verified source: each 64 KiB
// chunk is compared with the digest recorded while the signature was
// checked before anyone sees its bytes.
struct CheckedImage {
  TrustedImage image;
  VerifiedSource verified;
  ~CheckedImage() {
    image_source_detach(image.fd);
    trust_release_image(&image);
  }
  bool held() const { return image.fd >= 0; }
  bool verify_reads() {
    return trust_verified_source_init(&verified, image.fd, false, &image.digests) &&
           image_source_attach(image.fd, &verified.source);
  }
};

}  // namespace

int cli_main(int argc, char** argv) {
  // Before anything is opened or printed: started with standard output
  // closed, the first device opened would become descriptor 1 and every
  // flushed line would go into the flash.
  if (keep_standard_descriptors() != BK_OK) return CLI_EXIT_FAILED;
  RunSettings settings;
  cli_parse_args(argc, argv, &settings);
  const RunSettings& s = settings;  // read-only from here on
  // A description that does not read stops the run before it detaches or
  // stops anything, as a refused command line: a firmware build that checks
  // its image this way must not pass on a typing error.
  if (cli_use_geometry(s) < 0) cli_usage_error(nullptr);

  // A signed image is checked before anything else happens: no process is
  // stopped, nothing shown, written or erased for an image that fails.
  CheckedImage checked;
  if (s.signature_path != nullptr && s.public_key_path == nullptr) cli_usage_error(CLI_MSG_SIGNATURE_NEEDS_KEY);
  if (s.public_key_path != nullptr &&
      trust_check_image({s.image_path, s.public_key_path, s.signature_path, s.verbose}, &checked.image) != BK_OK) {
    return CLI_EXIT_FAILED;
  }
  if (checked.held() && !checked.verify_reads()) {
    bk_report(CLI_MSG_NO_MEMORY_FOR_CHECK, s.image_path);
    return 1;
  }

  if (s.background) {
    daemonize();
  } else {
    (void)setsid();  // fails harmlessly when already a group leader
  }
  if (checked.held() && trust_image_unchanged(checked.image, s.image_path) != BK_OK) return CLI_EXIT_FAILED;
  if (s.kill_others) stop_other_processes();

  if (checked.held() && trust_image_unchanged(checked.image, s.image_path) != BK_OK) return CLI_EXIT_FAILED;
  const int result = run_mode(s, checked.image.fd);
  if (result < 0) {
    std::fflush(stdout);
    return CLI_EXIT_FAILED;
  }
  if (s.reboot) finish_and_reboot();
  std::fflush(stdout);
  return CLI_EXIT_OK;
}
