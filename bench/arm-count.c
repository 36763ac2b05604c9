// A QEMU TCG plugin that counts the guest instructions each thread executes, exactly (a callback
// per translated block, adding its length), and notes the running count of the thread that
// reaches a marked address (mark=HEX, several allowed): between two marks of the loop thread lies
// one turn of its loop. Built against qemu-plugin.h from Debian's qemu source package.
//
// Prints at exit, to QEMU's log (-d plugin -D FILE):
//   thread I: N           per vCPU (in user mode one per guest thread, the first is main's)
//   total: N
//   mark A I N T          one line per marked address A reached by thread I with its count N
//                         and the count of all threads T
#include <glib.h>
#include <inttypes.h>
#include <qemu-plugin.h>
#include <stdio.h>
#include <stdlib.h>

QEMU_PLUGIN_EXPORT int qemu_plugin_version = QEMU_PLUGIN_VERSION;

enum { kMaxThreads = 64, kMaxMarks = 8 };

// Each vCPU runs on its own host thread and touches only its own slot; padded apart.
typedef struct {
  uint64_t count;
  char pad[56];
} Slot;

static Slot slots[kMaxThreads];
static uint64_t marks[kMaxMarks];
static int nmarks;
static GMutex log_lock;
static GString* mark_log;

static void on_block(unsigned int cpu, void* len) {
  Slot* s = &slots[cpu % kMaxThreads];
  __atomic_store_n(&s->count, s->count + (uintptr_t)len, __ATOMIC_RELAXED);
}

static void on_mark(unsigned int cpu, void* addr) {
  // The other threads' counts are read while they run: exact for this thread, within a block
  // for the others.
  uint64_t all = 0;
  for (int i = 0; i < kMaxThreads; i++) all += __atomic_load_n(&slots[i].count, __ATOMIC_RELAXED);
  g_mutex_lock(&log_lock);
  g_string_append_printf(mark_log, "mark %" PRIx64 " %u %" PRIu64 " %" PRIu64 "\n",
                         (uint64_t)(uintptr_t)addr, cpu, slots[cpu % kMaxThreads].count, all);
  g_mutex_unlock(&log_lock);
}

static void on_translate(qemu_plugin_id_t id, struct qemu_plugin_tb* tb) {
  (void)id;
  size_t n = qemu_plugin_tb_n_insns(tb);
  qemu_plugin_register_vcpu_tb_exec_cb(tb, on_block, QEMU_PLUGIN_CB_NO_REGS, (void*)(uintptr_t)n);
  for (size_t i = 0; i < n && nmarks > 0; i++) {
    struct qemu_plugin_insn* insn = qemu_plugin_tb_get_insn(tb, i);
    uint64_t va = qemu_plugin_insn_vaddr(insn);
    for (int m = 0; m < nmarks; m++) {
      if (va == marks[m]) {
        qemu_plugin_register_vcpu_insn_exec_cb(insn, on_mark, QEMU_PLUGIN_CB_NO_REGS,
                                               (void*)(uintptr_t)va);
      }
    }
  }
}

static void on_atexit(qemu_plugin_id_t id, void* p) {
  (void)id;
  (void)p;
  GString* out = g_string_new(NULL);
  uint64_t total = 0;
  for (int i = 0; i < kMaxThreads; i++) {
    if (slots[i].count) {
      g_string_append_printf(out, "thread %d: %" PRIu64 "\n", i, slots[i].count);
      total += slots[i].count;
    }
  }
  g_string_append_printf(out, "total: %" PRIu64 "\n", total);
  g_string_append(out, mark_log->str);
  qemu_plugin_outs(out->str);
  g_string_free(out, TRUE);
}

QEMU_PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t* info, int argc,
                                           char** argv) {
  (void)info;
  for (int i = 0; i < argc; i++) {
    if (g_str_has_prefix(argv[i], "mark=") && nmarks < kMaxMarks) {
      marks[nmarks++] = g_ascii_strtoull(argv[i] + 5, NULL, 16);
    } else {
      fprintf(stderr, "arm-count: unknown option %s\n", argv[i]);
      return -1;
    }
  }
  g_mutex_init(&log_lock);
  mark_log = g_string_new(NULL);
  qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
  qemu_plugin_register_atexit_cb(id, on_atexit, NULL);
  return 0;
}
