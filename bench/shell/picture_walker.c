/* The device search's peers in C: a walk of a drive for its JPEG and PNG files, as
 * the search makes it, with one of two amounts of work per file.
 *
 *   picture_walker --floor DRIVE COUNT   opens each file and reads its first 4 KiB
 *   picture_walker --exif DRIVE COUNT    reads each file's Exif data with libexif and
 *                                        parses its DateTimeOriginal into a time
 *
 * Folders are walked with readdir, files matched by their extension in any letter
 * case (.jpg, .jpeg, .png). It exits with 0 when it found COUNT files (and with
 * --exif, COUNT dates), else 1. */

#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <libexif/exif-data.h>

enum mode { mode_floor, mode_exif };

struct walk {
  enum mode mode;
  long files;
  long dates;
  long long date_sum; /* keeps the parsed dates alive */
};

static int is_picture(const char* name) {
  const char* dot = strrchr(name, '.');
  return dot != NULL && (strcasecmp(dot, ".jpg") == 0 || strcasecmp(dot, ".jpeg") == 0 || strcasecmp(dot, ".png") == 0);
}

static void read_head(struct walk* w, const char* path) {
  char head[4096];
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  if (read(fd, head, sizeof head) > 0) ++w->files;
  close(fd);
}

static void read_date(struct walk* w, const char* path) {
  ExifData* data = exif_data_new_from_file(path);
  ++w->files;
  if (data == NULL) return;
  ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_EXIF], EXIF_TAG_DATE_TIME_ORIGINAL);
  if (entry != NULL && entry->format == EXIF_FORMAT_ASCII && entry->size >= 19) {
    struct tm parts;
    memset(&parts, 0, sizeof parts);
    char text[20];
    memcpy(text, entry->data, 19);
    text[19] = 0;
    if (sscanf(text, "%4d:%2d:%2d %2d:%2d:%2d", &parts.tm_year, &parts.tm_mon, &parts.tm_mday, &parts.tm_hour,
               &parts.tm_min, &parts.tm_sec) == 6) {
      parts.tm_year -= 1900;
      parts.tm_mon -= 1;
      parts.tm_isdst = -1;
      w->date_sum += (long long)mktime(&parts);
      ++w->dates;
    }
  }
  exif_data_unref(data);
}

static void walk_folder(struct walk* w, char* path, size_t length) {
  DIR* folder = opendir(path);
  if (folder == NULL) return;
  struct dirent* child;
  while ((child = readdir(folder)) != NULL) {
    const char* name = child->d_name;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
    const size_t name_length = strlen(name);
    if (length + 1 + name_length + 1 > PATH_MAX) continue;
    path[length] = '/';
    memcpy(path + length + 1, name, name_length + 1);
    unsigned char type = child->d_type;
    if (type == DT_UNKNOWN) {
      struct stat facts;
      if (stat(path, &facts) != 0) continue;
      type = S_ISDIR(facts.st_mode) ? DT_DIR : S_ISREG(facts.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_DIR) {
      walk_folder(w, path, length + 1 + name_length);
    } else if (type == DT_REG && is_picture(name)) {
      if (w->mode == mode_floor)
        read_head(w, path);
      else
        read_date(w, path);
    }
  }
  path[length] = 0;
  closedir(folder);
}

int main(int argc, char** argv) {
  if (argc != 4 || (strcmp(argv[1], "--floor") != 0 && strcmp(argv[1], "--exif") != 0)) {
    fprintf(stderr, "usage: %s --floor|--exif DRIVE COUNT\n", argv[0]);
    return 2;
  }
  struct walk w = {strcmp(argv[1], "--floor") == 0 ? mode_floor : mode_exif, 0, 0, 0};
  const long expected = strtol(argv[3], NULL, 10);
  char path[PATH_MAX];
  const size_t length = strlen(argv[2]);
  if (length >= sizeof path) return 2;
  memcpy(path, argv[2], length + 1);
  walk_folder(&w, path, length);
  if (w.files != expected || (w.mode == mode_exif && w.dates != expected)) {
    fprintf(stderr, "%ld files, %ld dates of %ld\n", w.files, w.dates, expected);
    return 1;
  }
  return w.date_sum == 42 ? 3 : 0;
}
