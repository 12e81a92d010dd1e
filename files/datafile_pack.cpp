// Data files, the writing side: gzip and scrambled encoders, .saf archives, the dvpack tool.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/common.h"
#include "files/datafile_local.h"

// The low two bits pick the entry, so PACK_GZIP gives ".gz", PACK_SCRAMBLE ".scram" and both
// ".gz.scram"; any higher bits in `layers` are ignored.
const char *pack_suffix(int layers) {
  static const char *const suffixes[4] = {"", ".gz", ".scram", ".gz.scram"};
  return suffixes[layers & 3];
}

// Clears the fields after freeing, so a second call or a later free of the same buffer only frees
// a null pointer.
void pack_buffer_free(PackBuffer *buffer) {
  free(buffer->data);
  buffer->data = nullptr;
  buffer->size = 0;
}

// A gzip member (RFC 1952) with zlib's own header: no name, no extra fields.
static int gzip_encode(const void *data, size_t size, PackBuffer *out) {
  z_stream z;
  memset(&z, 0, sizeof z);
  // Window bits 15 + 16 make zlib write the gzip wrapper instead of the zlib one; level, memory
  // level and strategy are fixed, so the same input gives the same output.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return 0;
  // deflateBound covers the whole compressed stream, so the output never has to grow; the extra 64
  // bytes are slack on top.
  size_t capacity = deflateBound(&z, (uLong)size) + 64;
  uint8_t *buffer = (uint8_t *)malloc(capacity);
  if (!buffer) {
    deflateEnd(&z);
    return 0;
  }
  z.next_in = (Bytef *)data;
  z.next_out = buffer;
  int r = Z_OK;
  size_t left_in = size;
  // Input and output are fed in slices of at most 2^30 bytes because zlib's avail_in and avail_out
  // are 32-bit; Z_FINISH is only asked for once the last slice of input is handed over.
  while (r == Z_OK) {
    uInt chunk = (uInt)std::min(left_in, (size_t)1 << 30);
    z.avail_in = chunk;
    z.avail_out = (uInt)std::min(capacity - (size_t)(z.next_out - buffer), (size_t)1 << 30);
    r = deflate(&z, left_in == chunk ? Z_FINISH : Z_NO_FLUSH);
    // Only the bytes deflate consumed leave `left_in`; next_in has already advanced, so an
    // unconsumed tail is offered again on the next pass.
    left_in -= chunk - z.avail_in;
    // Z_BUF_ERROR means deflate could make no progress; leaving here with r not Z_STREAM_END makes
    // the encode fail below.
    if (r == Z_BUF_ERROR) break;
  }
  size_t written = z.next_out - buffer;
  deflateEnd(&z);
  if (r != Z_STREAM_END) {
    free(buffer);
    return 0;
  }
  out->data = buffer;
  out->size = written;
  return 1;
}

static int scramble_encode(const void *data, size_t size, PackBuffer *out) {
  // The header keeps the plain length in 32 bits, so input over 2^31 - 1 bytes is refused before
  // anything is allocated.
  if (size > (size_t)DATA_LIMIT_WHOLE) return 0;
  // Rounds up to whole 16-byte blocks: 20 bytes give 2 blocks and a 64 + 32 = 96-byte result, with
  // the 12 bytes after the data left zero by calloc.
  size_t blocks = (size + 15) / 16;
  uint8_t *buffer = (uint8_t *)calloc(1, SCRAM_HEADER_SIZE + blocks * 16);
  if (!buffer) return 0;
  scram_make_header(buffer, (uint32_t)size);
  uint8_t *content = buffer + SCRAM_HEADER_SIZE;
  if (size) memcpy(content, data, size);  // the last block stays padded with zeros
  // Each block is encrypted with its own plain offset (0, 16, 32, ...), which the reader needs to
  // undo the XOR on its first four bytes.
  for (size_t i = 0; i < blocks; i++) scram_encrypt_block(content + 16 * i, (uint32_t)(16 * i));
  out->data = buffer;
  out->size = SCRAM_HEADER_SIZE + blocks * 16;
  return 1;
}

// The gzip layer runs first and the scrambled layer wraps its output, so a reader removes the
// scrambling first and then inflates.
int pack_encode(const void *data, size_t size, int layers, PackBuffer *out) {
  PackBuffer result = {nullptr, 0};
  if (layers & PACK_GZIP) {
    if (!gzip_encode(data, size, &result)) return 0;
  } else {
    // An empty input still gets a one-byte allocation, because malloc(0) may return null and that
    // would be read as a failure.
    result.data = (uint8_t *)malloc(size ? size : 1);
    if (!result.data) return 0;
    if (size) memcpy(result.data, data, size);
    result.size = size;
  }
  if (layers & PACK_SCRAMBLE) {
    PackBuffer scrambled;
    int ok = scramble_encode(result.data, result.size, &scrambled);
    // The intermediate buffer is freed whether or not scrambling worked, so `out` is written only
    // on full success.
    pack_buffer_free(&result);
    if (!ok) return 0;
    result = scrambled;
  }
  *out = result;
  return 1;
}

// Writes `size` bytes to `path`; a failed write leaves no file behind.
static int write_whole(const char *path, const void *data, size_t size) {
  data_make_parents(path);
  FILE *f = fopen(path, "wb");
  if (!f) return 0;
  int ok = fwrite(data, 1, size, f) == size;
  if (fclose(f) != 0) ok = 0;
  if (!ok) remove(path);
  return ok;
}

int pack_write_file(const char *path, const void *data, size_t size, int layers) {
  // Plain writes skip pack_encode and its copy of the data.
  if (!layers) return write_whole(path, data, size);
  PackBuffer encoded;
  if (!pack_encode(data, size, layers, &encoded)) return 0;
  int ok = write_whole(path, encoded.data, encoded.size);
  pack_buffer_free(&encoded);
  return ok;
}

// A member name the reader will take back unchanged: not empty, one line, no "-" alone.
static int good_member_name(const char *name) {
  // A name of "-" alone would be read back as the end of the header, and a line break would split
  // the entry in two.
  return name && name[0] && !strpbrk(name, "\r\n") && strcmp(name, "-") != 0;
}

// The header is one "<size> <name>" line per member and a closing "-" line, followed by the
// members' bytes in the same order; members "a" (3 bytes) and "b/c" (0 bytes) give "3 a\n0
// b/c\n-\n" then the three bytes of "a".
int pack_write_archive(const char *path, const PackMember *members, int count) {
  std::string header;
  int64_t total = 0;
  for (int i = 0; i < count; i++) {
    if (!good_member_name(members[i].name)) return 0;
    total += (int64_t)members[i].size;
    header += std::to_string(members[i].size) + " " + members[i].name + "\n";
    // Stops a header that keeps growing past 2^30 bytes before the 32-bit total check below.
    if (header.size() > 1u << 30) return 0;
  }
  header += "-\n";
  // The header and every member must fit within DATA_LIMIT_WHOLE bytes so that each member's
  // offset fits the reader's int32_t.
  if ((int64_t)header.size() + total > DATA_LIMIT_WHOLE) return 0;  // offsets are 32-bit
  data_make_parents(path);
  FILE *f = fopen(path, "wb");
  if (!f) return 0;
  int ok = fwrite(header.data(), 1, header.size(), f) == header.size();
  for (int i = 0; i < count && ok; i++)
    if (members[i].size && fwrite(members[i].data, 1, members[i].size, f) != members[i].size) ok = 0;
  if (fclose(f) != 0) ok = 0;
  // Any failed write or close removes the partly written archive.
  if (!ok) remove(path);
  return ok;
}

// Every regular file below `dir` (a path ending in '/'), relative to `root_length`.
static void list_files(const std::string &dir, size_t root_length, int depth,
                       std::vector<std::string> *out) {
  // stat follows symbolic links, so a link back up the tree could recurse without end; 64 levels
  // is the cut-off.
  if (depth > 64) return;
  DIR *d = opendir(dir.c_str());
  if (!d) return;
  while (struct dirent *e = readdir(d)) {
    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
    std::string path = dir + e->d_name;
    struct stat st;
    // Entries that cannot be stat'ed are skipped silently, as are entries that are neither
    // directories nor regular files.
    if (stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) list_files(path + "/", root_length, depth + 1, out);
    else if (S_ISREG(st.st_mode)) out->push_back(path.substr(root_length));
  }
  closedir(d);
}

static int read_whole(const char *path, std::vector<uint8_t> *out) {
  FILE *f = fopen(path, "rb");
  if (!f) return 0;
  out->clear();
  uint8_t chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) out->insert(out->end(), chunk, chunk + n);
  int ok = !ferror(f);
  fclose(f);
  return ok;
}

int pack_archive_directory(const char *directory, const char *path, int layers) {
  std::string root = directory;
  // A trailing '/' is added so that `root.size()` strips exactly the root and its separator from
  // each listed path.
  if (root.empty() || root.back() != '/') root += '/';
  std::vector<std::string> names;
  list_files(root, root.size(), 0, &names);
  // std::string compares byte by byte, which gives the byte-wise order the archive is written in.
  std::sort(names.begin(), names.end());
  std::vector<PackBuffer> encoded(names.size(), PackBuffer{nullptr, 0});
  // member_names is sized before the loop and never resized, so the c_str pointers kept in
  // `members` stay valid until the archive is written.
  std::vector<std::string> member_names(names.size());
  std::vector<PackMember> members(names.size());
  int ok = 1;
  std::vector<uint8_t> bytes;
  // The first failed read or encode stops the loop; entries not reached keep null buffers, which
  // the freeing pass below accepts.
  for (size_t i = 0; i < names.size() && ok; i++) {
    ok = read_whole((root + names[i]).c_str(), &bytes) &&
         pack_encode(bytes.data(), bytes.size(), layers, &encoded[i]);
    member_names[i] = names[i] + pack_suffix(layers);
    members[i] = {member_names[i].c_str(), encoded[i].data, encoded[i].size};
  }
  if (ok) ok = pack_write_archive(path, members.data(), (int)members.size());
  for (PackBuffer &b : encoded) pack_buffer_free(&b);
  return ok;
}

// ---- the dvpack tool ----

static void dvpack_usage(FILE *out = stderr) {
  // Exit statuses used with this text: 0 for help, version or success, 1 when a file cannot be
  // read, written or built, 2 for a bad command line.
  fprintf(out,
          "usage: dvpack archive [-z] [-s] OUT.saf DIRECTORY\n"
          "                 every file below DIRECTORY as a member (-z gzip, -s scramble each)\n"
          "       dvpack gz|scram|gzscram INPUT [OUTPUT]\n"
          "                 INPUT encoded as OUTPUT (default: INPUT plus .gz, .scram, .gz.scram)\n"
          "       dvpack cat NAME\n"
          "                 NAME read through the data-file layers to standard output\n"
          "       dvpack list ARCHIVE.saf\n"
          "                 the members of an archive: size, offset, name\n"
          "       dvpack --help | -h | --version\n"
          "                 this text, or the build, and exit\n");
}

// Prints size before offset, the order the usage text gives for "list"; the context pointer is
// unused.
static void print_member(void *, const char *name, int32_t offset, int32_t size) {
  printf("%10d %10d %s\n", (int)size, (int)offset, name);
}

int dvpack_main(int argc, char **argv) {
  // The single-argument --help, -h and --version are checked before the argc < 3 test, which would
  // otherwise reject them.
  if (argc == 2 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h"))) {
    dvpack_usage(stdout);
    return 0;
  }
  if (argc == 2 && !strcmp(argv[1], "--version")) {
    char version[BUILD_VERSION_CHARS + 1];
    build_version(version);
    printf("dvpack (%s)\n", version);
    return 0;
  }
  if (argc < 3) {
    dvpack_usage();
    return 2;
  }
  const char *command = argv[1];
  if (!strcmp(command, "archive")) {
    int layers = 0, i = 2;
    // Options come before the two operands: "archive -z -s out.saf data" leaves i = 4 with argv[4]
    // the archive and argv[5] the directory.
    for (; i < argc && argv[i][0] == '-'; i++) {
      if (!strcmp(argv[i], "-z")) layers |= PACK_GZIP;
      else if (!strcmp(argv[i], "-s")) layers |= PACK_SCRAMBLE;
      else {
        dvpack_usage();
        return 2;
      }
    }
    if (argc - i != 2) {
      dvpack_usage();
      return 2;
    }
    if (!pack_archive_directory(argv[i + 1], argv[i], layers)) {
      fprintf(stderr, "dvpack: cannot build %s from %s\n", argv[i], argv[i + 1]);
      return 1;
    }
    return 0;
  }
  // -1 marks a command that is none of the three encoders, so control falls through to "cat" and
  // "list".
  int layers = !strcmp(command, "gz") ? PACK_GZIP : !strcmp(command, "scram") ? PACK_SCRAMBLE
               : !strcmp(command, "gzscram") ? PACK_GZIP | PACK_SCRAMBLE : -1;
  if (layers >= 0) {
    if (argc > 4) {
      dvpack_usage();
      return 2;
    }
    // Without an OUTPUT the suffix is appended: "map.txt" with gzscram writes "map.txt.gz.scram".
    std::string out = argc == 4 ? argv[3] : std::string(argv[2]) + pack_suffix(layers);
    std::vector<uint8_t> bytes;
    if (!read_whole(argv[2], &bytes)) {
      fprintf(stderr, "dvpack: cannot read %s\n", argv[2]);
      return 1;
    }
    if (!pack_write_file(out.c_str(), bytes.data(), bytes.size(), layers)) {
      fprintf(stderr, "dvpack: cannot write %s\n", out.c_str());
      return 1;
    }
    return 0;
  }
  if (!strcmp(command, "cat") && argc == 3) {
    // Goes through datafile_open, so an '@' name is searched and its gzip or scrambled layers are
    // removed before copying out.
    DataFile *f = datafile_open(argv[2], "rb");
    if (!f) {
      fprintf(stderr, "dvpack: cannot open %s\n", argv[2]);
      return 1;
    }
    uint8_t chunk[65536];
    size_t n;
    int ok = 1;
    while ((n = datafile_read(f, chunk, sizeof chunk)) > 0)
      if (fwrite(chunk, 1, n, stdout) != n) ok = 0;
    datafile_close(f);
    // The flush is checked too, so a write error held in stdout's buffer still gives status 1.
    return ok && fflush(stdout) == 0 ? 0 : 1;
  }
  if (!strcmp(command, "list") && argc == 3) {
    FILE *f = fopen(argv[2], "rb");
    if (!f) {
      fprintf(stderr, "dvpack: cannot open %s\n", argv[2]);
      return 1;
    }
    // The archive header alone is parsed; member bytes are never read.
    int ok = archive_read_header(f, print_member, nullptr);
    fclose(f);
    if (!ok) {
      fprintf(stderr, "dvpack: %s: bad archive header (%s)\n", argv[2], archive_last_error());
      return 1;
    }
    return 0;
  }
  dvpack_usage();
  return 2;
}
