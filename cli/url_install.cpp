// SPDX-License-Identifier: Apache-2.0
#include "cli/url_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cli/args.h"
#include "cli/device_state.h"
#include "cli/json_output.h"
#include "cli/process.h"
#include "cli/progress_view.h"
#include "cli/summary.h"
#include "cli/url_options.h"
#include "cli/url_texts.h"
#include "cli/install_plan.h"
#include "common/report.h"
#include "common/result.h"
#include "common/unique_fd.h"
#include "common/whole_io.h"
#include "fetch/http_fetcher.h"
#include "fetch/reader/remote_reader.h"
#include "flash/flash_stored.h"
#include "flash/install_image.h"
#include "flash/mtd/mtd_platform.h"
#include "flash/mtd/stop_request.h"
#include "format/format.h"
#include "trust/chunk_plan.h"
#include "trust/remote_check.h"

bool cli_url_available() { return true; }

namespace {

// A signature is a few hundred bytes; anything much larger is no signature.
constexpr size_t kSignatureMax = 16384;

bool stop_requested() { return flash_stop_signal() != 0; }

// A signature or chunk list named on the command line: fetched when it is
// a URL, else read from the file.
bool fetch_or_read(HttpFetcher* fetcher, const std::string& name, size_t max, std::vector<uint8_t>* out) {
  if (cli_names_url(name.c_str())) return fetch_whole(fetcher, name, max, out) == BK_OK;
  UniqueFd fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    bk_report(CLI_MSG_URL_SIGNATURE_READ, name.c_str());
    return false;
  }
  out->assign(max + 1, 0);
  size_t have = 0;
  for (;;) {
    const ssize_t got = ::read(fd.get(), out->data() + have, out->size() - have);
    if (got < 0) {
      bk_report(CLI_MSG_URL_SIGNATURE_READ, name.c_str());
      return false;
    }
    if (got == 0 || have + size_t(got) > max) {
      have += size_t(got);
      break;
    }
    have += size_t(got);
  }
  out->resize(std::min(have, max + 1));
  return true;  // one past max: the check refuses it as no companion or signature
}

// What the partitions hold now, block by block, opened when first asked:
// the simulation file of a simulation run (read only: a file that is not
// there yet holds nothing), else the partition's device.
struct DeviceHoldings {
  const PreparedInstall* prepared = nullptr;
  MtdOpening opening{};
  bool simulate = false;
  struct Opened {
    bool tried = false;
    int fd = -1;
    bool device = false;
    FlashStored stored;
  };
  std::vector<Opened> blocks;

  ~DeviceHoldings() {
    for (Opened& o : blocks) {
      if (o.fd < 0) continue;
      if (o.device) {
        (void)mtd_platform_close(o.fd);
      } else {
        (void)::close(o.fd);
      }
    }
  }

  FlashStored* open(size_t index) {
    if (index >= prepared->blocks.size()) return nullptr;
    if (blocks.size() < prepared->blocks.size()) blocks.resize(prepared->blocks.size());
    Opened& o = blocks[index];
    if (!o.tried) {
      o.tried = true;
      const PreflightBlock& b = prepared->blocks[index];
      if (b.verdict != PREFLIGHT_INSTALL || !flash_stored_possible(b.header.type, b.header.cypher)) return nullptr;
      if (simulate) {
        char name[96];
        int32_t number = b.header.id;
        if (!mtd_partition_of(b.header, opening, &number)) return nullptr;
        mtd_simulation_name(b.header, number, name, sizeof name);
        // The working directory may be anyone's: a FIFO or a device
        // planted under the name must neither hang the plan nor be read.
        // What a regular file there holds is only ever compared with the
        // signed digests.
        o.fd = ::open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat st;
        if (o.fd >= 0 && (::fstat(o.fd, &st) != 0 || !S_ISREG(st.st_mode))) {
          (void)::close(o.fd);
          o.fd = -1;
        }
        o.stored.output = o.fd;
      } else {
        char path[32];
        o.fd = mtd_open_device(b.header, opening, path, sizeof path);
        o.device = true;
        o.stored.device = o.fd;
      }
      o.stored.kind = b.partition.kind;
      o.stored.erasesize = b.partition.erasesize;
      o.stored.cypher = b.header.cypher;
      o.stored.type = b.header.type;
      o.stored.length = b.header.length;
    }
    return o.fd >= 0 ? &o.stored : nullptr;
  }
};

bool stored_bytes(void* ctx, size_t block, uint64_t offset, uint8_t* out, size_t n) {
  FlashStored* s = static_cast<DeviceHoldings*>(ctx)->open(block);
  return s != nullptr && flash_stored_read(s, offset, out, n);
}

// The erase blocks the installation may have to write: every one that a
// fetched chunk brings payload bytes for (a held chunk is what the
// partition holds already), and for a payload that cannot be compared in
// its stored form (LZMA) every one of its decoded data when any chunk of
// it is fetched. An upper bound: a fetched chunk may still decode to what
// the partition holds, and --changed-only then leaves the block alone.
uint64_t erase_blocks_to_write(const Companion& c, const PreparedInstall& prepared, const std::vector<uint8_t>& use) {
  uint64_t count = 0;
  for (size_t i = 0; i < prepared.blocks.size() && i < c.headers.size(); ++i) {
    const PreflightBlock& b = prepared.blocks[i];
    const uint32_t es = b.partition.erasesize;
    if (b.verdict != PREFLIGHT_INSTALL || es == 0 || b.header.length == 0) continue;
    const uint64_t payload = c.headers[i].position + b.header.hsize;
    const uint64_t end = payload + b.header.length;
    const bool comparable = flash_stored_possible(b.header.type, b.header.cypher);
    std::set<uint64_t> touched;
    bool any = false;
    for (uint64_t k = payload / TRUST_CHUNK_SIZE; k * TRUST_CHUNK_SIZE < end && k < use.size(); ++k) {
      if (use[k] != TRUST_CHUNK_FETCH) continue;
      any = true;
      const uint64_t from = std::max(payload, k * TRUST_CHUNK_SIZE) - payload;
      const uint64_t to = std::min(end, (k + 1) * TRUST_CHUNK_SIZE) - payload;
      for (uint64_t e = from / es; e * es < to; ++e) touched.insert(e);
    }
    if (comparable) {
      count += touched.size();
    } else if (any) {
      const uint64_t decoded = b.decoded_size != PREFLIGHT_SIZE_OPEN ? b.decoded_size : b.partition.size;
      count += (decoded + es - 1) / es;
    }
  }
  return count;
}

bool keep_lead(void* ctx, uint64_t offset, const uint8_t* data, size_t n) {
  auto* lead = static_cast<std::vector<uint8_t>*>(ctx);
  if (offset + n > lead->size()) return false;
  std::memcpy(lead->data() + offset, data, n);
  return true;
}

// --progress: beside the lines of the blocks written, one line
// "download DONE TOTAL PERCENT" whenever more of the planned chunk bytes
// have come (DONE counts again-fetched chunks too, so it may pass TOTAL).
struct DownloadProgress {
  ProgressWatch inner{nullptr, nullptr};
  const RemoteImageReader* reader = nullptr;
  uint64_t planned = 0;
  uint64_t shown = 0;
  bool lines = false;

  void show() {
    const uint64_t done = reader->stats().fetched_bytes;
    if (!lines || done == shown) return;
    shown = done;
    const uint64_t percent = planned == 0 ? 100 : std::min<uint64_t>(100, done * 100 / planned);
    std::printf(CLI_MSG_URL_PROGRESS, static_cast<unsigned long long>(done), static_cast<unsigned long long>(planned),
                static_cast<unsigned long long>(percent));
    std::fflush(stdout);
  }
};

void download_progress(void* context, const ProgressEvent& event) {
  auto* d = static_cast<DownloadProgress*>(context);
  d->show();
  if (d->inner.fn != nullptr) d->inner.fn(d->inner.context, event);
}

// The --json document with what was downloaded added to it: the plan and
// what came, under "download".
std::string with_download(std::string text, const TrustChunkPlan& plan, uint64_t size, const FetchStats& fs) {
  const size_t end = text.rfind('}');
  if (end == std::string::npos) return text;
  char field[256];
  std::snprintf(field, sizeof field,
                ",\"download\":{\"planned_bytes\":%llu,\"planned_chunks\":%llu,\"image_bytes\":%llu,"
                "\"received_bytes\":%llu,\"requests\":%u,\"reopens\":%u}",
                static_cast<unsigned long long>(plan.fetch_bytes), static_cast<unsigned long long>(plan.fetch_chunks),
                static_cast<unsigned long long>(size), static_cast<unsigned long long>(fs.body_bytes), fs.requests,
                fs.reopens);
  return text.insert(end, field);
}

// One line per installed block whose stored form no partition gives back
// (an LZMA payload, the OOB layout), so that its whole download is not a
// surprise: it is fetched whole, and --changed-only still spares the erase
// blocks it finds unchanged.
void note_fetched_whole(const Companion& c, const PreparedInstall& prepared) {
  for (size_t i = 0; i < prepared.blocks.size() && i < c.headers.size(); ++i) {
    const PreflightBlock& b = prepared.blocks[i];
    if (b.verdict != PREFLIGHT_INSTALL || b.header.length == 0 ||
        flash_stored_possible(b.header.type, b.header.cypher)) {
      continue;
    }
    const std::string name = cli_printable(b.header.name, sizeof b.header.name);
    std::printf(CLI_MSG_URL_WHOLE, b.index, name.c_str());
  }
}

double mib(uint64_t bytes) { return double(bytes) / (1024.0 * 1024.0); }

// The end of the run: the summary, the figures of the download, and with
// --json the document.
int finish(const RunSettings& s, const InstallOutcome& outcome, bool ok, int document,
           const std::function<std::string(std::string)>& amend = nullptr) {
  // A URL install compares every erase block first, asked for or not.
  CliSummaryRun run = cli_summary_run(s);
  run.changed_only = true;
  cli_print_summary(stdout, outcome, run);
  if (!ok) cli_print_device_state(stdout, outcome);
  if (document >= 0) {
    std::string text = cli_json_installation(s.image_path, outcome, ok, s.simulate);
    if (amend) text = amend(std::move(text));
    (void)bk_write_all(document, text.data(), text.size());
  }
  std::fflush(stdout);
  return ok ? CLI_EXIT_OK : CLI_EXIT_FAILED;
}

// A run refused before anything was erased: the line printed says why,
// and with --json the document says the same, as for an image in a file.
int refused(const RunSettings& s, int document) {
  InstallOutcome outcome;
  outcome.refused = true;
  outcome.stopped_at = 0;
  outcome.stop_message = bk_last_report();
  return finish(s, outcome, false, document);
}

// The signature and its chunk list, fetched (or read, for --signature
// names that are files) and checked: false after the line that says why.
bool fetch_companion(const RunSettings& s, HttpFetcher* fetcher, Companion* companion) {
  const std::string signature_name =
      s.signature_path != nullptr ? std::string(s.signature_path) : std::string(s.image_path) + ".minisig";
  const std::string companion_name = signature_name + TRUST_COMPANION_SUFFIX;
  std::vector<uint8_t> signature, companion_bytes;
  if (!fetch_or_read(fetcher, signature_name, kSignatureMax, &signature) ||
      !fetch_or_read(fetcher, companion_name, TRUST_COMPANION_FILE_MAX, &companion_bytes)) {
    return false;
  }
  return trust_check_remote({s.public_key_path, &signature, signature_name.c_str(), &companion_bytes,
                             companion_name.c_str(), s.verbose},
                            companion) == BK_OK;
}

// The file on the server must be the one the chunk list describes; the
// bytes before the first block header (the ROM header, which the chunk
// list does not carry) are fetched now, so that the first chunk too can
// be rebuilt from the device and checked against its digest.
bool fetch_lead(const RunSettings& s, HttpFetcher* fetcher, Companion* companion) {
  const uint64_t size = companion->chunks.image_size;
  if (fetch_probe(fetcher) != BK_OK) return false;
  if (fetch_size(fetcher) != size) {
    bk_report(CLI_MSG_URL_SIZE, s.image_path, static_cast<unsigned long long>(fetch_size(fetcher)),
              static_cast<unsigned long long>(size));
    return false;
  }
  if (!companion->headers.empty() && companion->headers.front().position > 0 &&
      companion->headers.front().position <= TRUST_CHUNK_SIZE) {
    companion->lead.assign(companion->headers.front().position, 0);
    if (fetch_ranges(fetcher, {{0, companion->lead.size()}}, keep_lead, &companion->lead) != BK_OK) return false;
  }
  return true;
}

// Where the download's progress goes: --progress lines, the terminal, or
// nowhere.
void watch_download(const RunSettings& s, DownloadProgress* download, TerminalProgress* terminal) {
  download->lines = s.progress;
  if (s.progress) {
    download->inner = {cli_progress_lines, nullptr};
  } else if (!s.verbose && ::isatty(STDERR_FILENO) == 1) {
    download->inner = {cli_progress_terminal, terminal};
  }
}

// Which chunks the partitions already hold and need not be fetched; the
// plan's line says how much comes and how much is written.
TrustChunkPlan plan_download(const Companion& companion, PreparedInstall& prepared, const InstallPlan& plan,
                             DeviceHoldings* holdings) {
  holdings->prepared = &prepared;
  holdings->opening = mtd_opening_of(plan);
  holdings->opening.verbose = false;
  holdings->simulate = plan.simulate;
  std::vector<bool> installs(companion.headers.size(), false);
  for (size_t i = 0; i < prepared.blocks.size() && i < installs.size(); ++i) {
    installs[i] = prepared.blocks[i].verdict == PREFLIGHT_INSTALL;
  }
  TrustChunkPlan chunks = trust_plan_chunks(companion, trust_chunks_read(companion, installs), stored_bytes, holdings);
  const uint64_t size = companion.chunks.image_size;
  std::printf(CLI_MSG_URL_PLAN, mib(chunks.fetch_bytes), mib(size), static_cast<unsigned long long>(chunks.fetch_chunks),
              static_cast<unsigned long long>(trust_chunk_count(size)),
              static_cast<unsigned long long>(erase_blocks_to_write(companion, prepared, chunks.use)));
  note_fetched_whole(companion, prepared);
  std::fflush(stdout);
  return chunks;
}

// The figures of what came over the network and what was rebuilt.
void print_download(const FetchStats& fs, const RemoteReadStats& rs) {
  std::printf(CLI_MSG_URL_DOWNLOADED, static_cast<unsigned long long>(fs.body_bytes), fs.requests, fs.reopens,
              static_cast<unsigned long long>(rs.refetched_chunks), static_cast<unsigned long long>(rs.rebuilt_chunks));
}

// -r and -k act only now, once the plan is known and nothing refused it.
void stop_what_was_asked(const RunSettings& s) {
  if (s.reboot) watchdog_write("0");
  if (s.kill_others) {
    (void)setsid();  // see the entry: its own shell is among what it stops
    stop_other_processes();
  }
}

// The installation itself, the chunks fetched as the walk needs them, with
// the download's progress beside the written one.
int install_fetched(const RunSettings& s, RemoteImageReader& reader, const InstallPlan& plan, PreparedInstall* prepared,
                    InstallOutcome* outcome, uint64_t planned) {
  TerminalProgress terminal{stderr};
  DownloadProgress download;
  download.reader = &reader;
  download.planned = planned;
  watch_download(s, &download, &terminal);
  const ProgressWatch watch{download_progress, &download};
  stop_signals_catch();
  const int result = install_image(s.image_path, reader, plan, prepared, outcome, &watch);
  stop_signals_restore();
  download.show();
  return result;
}

// The connection to the image's server, with the CA of --cacert if given.
bool open_fetcher(const RunSettings& s, HttpFetcher* fetcher) {
  FetchSettings settings;
  settings.url = s.image_path;
  if (s.cacert_path != nullptr) settings.cacert = s.cacert_path;
  settings.stop_requested = stop_requested;
  return fetch_open(fetcher, settings) == BK_OK;
}

}  // namespace

int cli_url_install(const RunSettings& s, int document) {
  if (s.verbose) bk_report("execute %s\n", s.image_path);
  HttpFetcher fetcher;
  if (!open_fetcher(s, &fetcher)) return refused(s, document);

  // The signature and the chunk list, checked before anything else.
  Companion companion;
  if (!fetch_companion(s, &fetcher, &companion)) return refused(s, document);

  // The pre-flight on the headers the chunk list vouches for: nothing of
  // the image has been fetched yet.
  const std::vector<PreflightHeader> headers = cli_preflight_headers(companion.headers);
  InstallPlan plan = cli_install_plan(s, true, &headers);
  plan.changed_only = true;
  std::vector<uint8_t> use;
  DeviceHoldings holdings;
  RemoteImageReader reader(&fetcher, &companion, &use, stored_bytes, &holdings);
  if (!reader.ready()) {
    bk_report(CLI_MSG_URL_NO_MEMORY, s.image_path);
    return refused(s, document);
  }
  PreparedInstall prepared;
  InstallOutcome outcome;
  if (install_prepare(s.image_path, reader, plan, &prepared) != BK_OK) {
    install_outcome_refused(prepared, &outcome);
    return finish(s, outcome, false, document);
  }

  const uint64_t size = companion.chunks.image_size;
  if (!fetch_lead(s, &fetcher, &companion)) return refused(s, document);

  // The plan: what the partitions give back need not be fetched.
  const TrustChunkPlan chunks = plan_download(companion, prepared, plan, &holdings);
  use = chunks.use;
  if (chunks.fetch_bytes > s.max_download) {
    bk_report(CLI_MSG_URL_TOO_MUCH, static_cast<unsigned long long>(chunks.fetch_bytes),
              static_cast<unsigned long long>(s.max_download));
    return refused(s, document);
  }

  stop_what_was_asked(s);
  const int result = install_fetched(s, reader, plan, &prepared, &outcome, chunks.fetch_bytes);
  const FetchStats& fs = fetch_stats(&fetcher);
  print_download(fs, reader.stats());
  const int status = finish(s, outcome, result >= 0, document,
                            [&](std::string text) { return with_download(std::move(text), chunks, size, fs); });
  if (status == CLI_EXIT_OK && s.reboot) finish_and_reboot();
  return status;
}
