#include "cli/entry.h"

#include <unistd.h>

#include <cstdio>

#include "cli/args.h"
#include "cli/dry_run.h"
#include "cli/process.h"
#include "cli/texts.h"
#include "common/report.h"
#include "common/run_settings.h"
#include "flash/install_image.h"
#include "rom/info.h"
#include "trust/verify_image.h"

namespace {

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
      return rom_show_info(s.image_path, "./", s.option_flags, s.with_header, 1, image_fd);
    default:
      if (s.verbose) bk_report(CLI_MSG_SHOW_INFO, s.image_path);
      return rom_show_info(s.image_path, nullptr, s.option_flags, 0, s.all_info, image_fd);
  }
}

// Releases the checked image on every return path.
struct CheckedImage {
  TrustedImage image;
  ~CheckedImage() { trust_release_image(&image); }
  bool held() const { return image.fd >= 0; }
};

}  // namespace

int cli_main(int argc, char** argv) {
  // Before anything is opened or printed: started with standard output
  // closed, the first device opened would become descriptor 1 and every
  // flushed line would go into the flash.
  if (keep_standard_descriptors() != BK_OK) return 1;
  RunSettings settings;
  cli_parse_args(argc, argv, &settings);
  const RunSettings& s = settings;  // read-only from here on
  // A description that does not read stops the run before it detaches or
  // stops anything, and with a failure status: a firmware build that checks
  // its image this way must not pass on a typing error.
  if (cli_use_geometry(s) < 0) return 1;

  // A signed image is checked before anything else happens: no process is
  // stopped, nothing shown, written or erased for an image that fails.
  CheckedImage checked;
  if (s.signature_path != nullptr && s.public_key_path == nullptr) {
    bk_report(CLI_MSG_SIGNATURE_NEEDS_KEY);
    return 1;
  }
  if (s.public_key_path != nullptr &&
      trust_check_image({s.image_path, s.public_key_path, s.signature_path, s.verbose}, &checked.image) != BK_OK) {
    return 1;
  }

  if (s.background) {
    daemonize();
  } else {
    (void)setsid();  // fails harmlessly when already a group leader
  }
  if (checked.held() && trust_image_unchanged(checked.image, s.image_path) != BK_OK) return 1;
  if (s.kill_others) stop_other_processes();

  if (checked.held() && trust_image_unchanged(checked.image, s.image_path) != BK_OK) return 1;
  int result = run_mode(s, checked.image.fd);
  // Written while in use: what was installed may not be what was signed.
  if (checked.held() && trust_image_unchanged(checked.image, s.image_path) != BK_OK) result = BK_FAILED;
  if (result < 0) {
    std::fflush(stdout);
    return 1;
  }
  if (s.reboot) finish_and_reboot();
  std::fflush(stdout);
  return 0;
}
