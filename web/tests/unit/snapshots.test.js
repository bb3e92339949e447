import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { fail, installFakeShell, ok, preferReducedMotion, removeFakeShell, settle } from './support/fakeShell.js'

const entry = (name, version) => ({ id: name, name, version, npmName: name, githubRepo: '' })

let pinia
let store
let toast
beforeEach(async () => {
  vi.resetModules()
  preferReducedMotion()
  ;(await import('../../src/i18n/index.js')).setLocale('zh')
  pinia = createPinia()
  setActivePinia(pinia)
  store = (await import('../../src/store/snapshots.js')).useSnapshotStore()
  toast = (await import('../../src/kit/index.js')).useToast()
  toast.clear()
})
afterEach(() => {
  removeFakeShell()
  document.body.innerHTML = ''
})

const toasts = () => toast.toasts.map(({ type, text }) => ({ type, text }))

describe('the snapshot jobs', () => {
  it('asks each file dialog with its title, offered name and filter, then the command', async () => {
    const shell = installFakeShell({
      pick_save_file: ({ fileName }) => ok(`/out/${fileName}`),
      pick_file: ({ filters }) => ok(`/in/file.${filters[0]}`),
      snapshot_export: ({ path }) => ok({ path, count: 4 }),
      offline_pack: ({ path }) => ok({ path, plugins: 3, bytes: 99 }),
      offline_apply: ok(12),
    })
    await store.run('export')
    await store.run('pack')
    await store.run('restore')
    expect(shell.calls).toEqual([
      { cmd: 'pick_save_file', args: { title: '导出快照', fileName: 'zyq-snapshot.json', filters: ['json'] } },
      { cmd: 'snapshot_export', args: { path: '/out/zyq-snapshot.json' } },
      { cmd: 'pick_save_file', args: { title: '离线打包', fileName: 'zyq-offline-plugins.zip', filters: ['zip'] } },
      { cmd: 'offline_pack', args: { path: '/out/zyq-offline-plugins.zip' } },
      { cmd: 'pick_file', args: { title: '离线还原', filters: ['zip'] } },
      { cmd: 'offline_apply', args: { path: '/in/file.zip' } },
    ])
    expect(toasts()).toEqual([
      { type: 'success', text: '已导出 4 个插件到 /out/zyq-snapshot.json' },
      { type: 'success', text: '已打包 3 个插件到 /out/zyq-offline-plugins.zip' },
      { type: 'success', text: '已还原 12 个文件，重新扫描即可见插件' },
    ])
    expect(store.job).toBe(null)
  })

  // A restore whose put-back plugins npm's files do not name warns, naming
  // each with its reason: npm's next install in that profile removes them.
  it('warns of the plugins a restore put back that npm will not keep, each with what npm does, in both languages', async () => {
    const reply = {
      files: 7,
      not_recorded: [
        { name: 'zyq-a', npm_puts_back: null, profile: '/p', reason: '依赖 evil 不是 npm 源上的版本范围' },
        { name: '@s/zyq-b', npm_puts_back: '1.0.0', profile: '/p', reason: 'package-lock.json 超过 64 MiB' },
      ],
    }
    const i18n = await import('../../src/i18n/index.js')
    const cases = [
      ['zh', '已还原 7 个文件，但 npm 的记录未写入以下插件：zyq-a（依赖 evil 不是 npm 源上的版本范围），npm 在其配置目录的下次安装会将其删除；@s/zyq-b（package-lock.json 超过 64 MiB），npm 在其配置目录的下次安装会换回其记录所写的 1.0.0'],
      ['en', "Restored 7 files, but npm's records do not name these plugins: zyq-a (依赖 evil 不是 npm 源上的版本范围): npm's next install in its profile removes it; @s/zyq-b (package-lock.json 超过 64 MiB): npm's next install in its profile puts back the 1.0.0 its records name"],
    ]
    for (const [locale, text] of cases) {
      i18n.setLocale(locale)
      toast.clear()
      installFakeShell({ pick_file: ok('/in/pack.zip'), offline_apply: ok(reply) })
      await store.run('restore')
      expect(toasts()).toEqual([{ type: 'warn', text }])
    }
  })

  it('runs one job at a time and stops quietly on a cancelled dialog', async () => {
    let answer
    const shell = installFakeShell({ pick_save_file: () => new Promise((resolve) => (answer = resolve)) })
    const exporting = store.run('export')
    await settle()
    expect(store.job).toBe('export')
    await store.run('pack')
    expect(shell.commands()).toEqual(['pick_save_file'])
    answer(ok(null))
    await exporting
    expect(store.job).toBe(null)
    expect(toasts()).toEqual([])
  })

  it('keeps the preview across an apply, applies the file just previewed, and clears the apply on a new preview', async () => {
    const preview = { missing: [entry('a', '1.0.0')], versionMismatch: [], okCount: 0, currentCount: 0, snapshotCount: 1 }
    const files = ['/previewed.json', '/other.json']
    const shell = installFakeShell({
      pick_file: () => ok(files.shift()),
      snapshot_preview: ok(preview),
      snapshot_apply: ok([{ id: 'b', name: 'b', status: 'skipped', detail: '快照中无 npm 包名' }]),
    })
    await store.run('preview')
    await store.run('apply')
    expect(store.preview).toEqual(preview)
    expect(store.applyResult).toHaveLength(1)
    expect(shell.calls.filter((c) => c.cmd !== 'scan_plugins')).toEqual([
      { cmd: 'pick_file', args: { title: '导入快照', filters: ['json'] } },
      { cmd: 'snapshot_preview', args: { path: '/previewed.json' } },
      { cmd: 'snapshot_apply', args: { path: '/previewed.json' } },
    ])
    await store.run('preview')
    expect(store.applyResult).toBe(null)
  })

  it('applies the file just previewed only while the dialog stays open', async () => {
    const preview = { missing: [entry('a', '1.0.0')], versionMismatch: [], okCount: 0, currentCount: 0, snapshotCount: 1 }
    const cases = [
      { steps: ['preview', 'apply'], applied: '/previewed.json', picks: 1 },
      { steps: ['preview', 'close', 'apply'], applied: '/other.json', picks: 2 },
      // The dialog closed while the preview still ran.
      { steps: ['preview+close', 'apply'], applied: '/other.json', picks: 2 },
    ]
    for (const c of cases) {
      setActivePinia(createPinia())
      const snapshots = (await import('../../src/store/snapshots.js')).useSnapshotStore()
      const files = ['/previewed.json', '/other.json']
      const shell = installFakeShell({
        pick_file: () => ok(files.shift()),
        snapshot_preview: () => new Promise((resolve) => setTimeout(() => resolve(ok(preview)), 5)),
        snapshot_apply: ok([{ id: 'a', name: 'a', status: 'skipped', detail: '' }]),
      })
      for (const step of c.steps) {
        if (step === 'close') snapshots.dialogClosed()
        else if (step === 'preview+close') {
          const previewing = snapshots.run('preview')
          await settle()
          snapshots.dialogClosed()
          await previewing
        } else await snapshots.run(step)
      }
      const label = c.steps.join(' ')
      expect(shell.calls.filter((call) => call.cmd === 'snapshot_apply').map((call) => call.args.path), label).toEqual([c.applied])
      expect(shell.commands().filter((cmd) => cmd === 'pick_file'), label).toHaveLength(c.picks)
      // The preview itself stays, naming its file.
      expect(snapshots.preview, label).toEqual(preview)
      expect(snapshots.previewFile, label).toBe('/previewed.json')
    }
  })

  it('says how an apply went: success only when something came in and nothing failed', async () => {
    const item = (status) => ({ id: status, name: status, status, detail: '' })
    const cases = [
      { items: [item('installed'), item('skipped')], toast: { type: 'success', text: '已安装 1 个缺失插件' } },
      { items: [item('failed'), item('failed')], toast: { type: 'error', text: '已安装 0 个缺失插件，2 个失败' } },
      { items: [item('installed'), item('failed')], toast: { type: 'error', text: '已安装 1 个缺失插件，1 个失败' } },
      { items: [item('skipped')], toast: { type: 'warn', text: '已安装 0 个缺失插件' } },
      { items: [], toast: { type: 'warn', text: '已安装 0 个缺失插件' } },
    ]
    for (const c of cases) {
      toast.clear()
      installFakeShell({ pick_file: ok('/s.json'), snapshot_apply: ok(c.items), scan_plugins: ok([]), get_config: ok({}) })
      await store.run('apply')
      expect(toasts(), JSON.stringify(c.items)).toEqual([c.toast])
    }
  })

  it('rescans the configured plugin folder after an apply, so the list shows what it installed', async () => {
    const { plugin } = await import('./support/fakeShell.js')
    const { useSettingsStore } = await import('../../src/store/settings.js')
    const { useInventoryStore } = await import('../../src/store/inventory.js')
    const installed = { id: 'a', name: 'a', status: 'installed', detail: '已安装 a@1.0.0' }
    const skipped = { id: 'a', name: 'a', status: 'skipped', detail: '快照中无 npm 包名' }
    const cases = [
      { directory: '/home/u/.zyq/profiles/web', items: [installed], scans: [{ directory: '/home/u/.zyq/profiles/web' }], listed: ['old', 'a'] },
      { directory: '', items: [installed], scans: [], listed: ['old'] },
      // Nothing came in: the list, and what the page knew of it, stay.
      { directory: '/home/u/.zyq/profiles/web', items: [skipped], scans: [], listed: ['old'] },
    ]
    for (const c of cases) {
      const config = { plugin_directory: c.directory }
      const shell = installFakeShell({
        pick_file: ok('/s.json'),
        snapshot_apply: ok(c.items),
        scan_plugins: ok([plugin('old'), plugin('a')]),
        get_config: ok(config),
      })
      useSettingsStore().config = config
      const inventory = useInventoryStore()
      inventory.plugins = [plugin('old')]
      await store.run('apply')
      await settle()
      expect(shell.calls.filter((call) => call.cmd === 'scan_plugins').map((call) => call.args), c.directory).toEqual(c.scans)
      expect(inventory.plugins.map((p) => p.manifest.id), c.directory).toEqual(c.listed)
    }
  })

  it('shows native failures unchanged and the refusal outside the program as an error object', async () => {
    installFakeShell({ pick_file: ok('/s.json'), snapshot_preview: fail('其他错误: 不支持的快照版本: 2（当前支持 1）') })
    store.preview = { kept: true }
    await store.run('preview')
    expect(store.preview).toEqual({ kept: true })
    removeFakeShell()
    await store.run('export')
    expect(toasts()).toEqual([
      { type: 'error', text: '其他错误: 不支持的快照版本: 2（当前支持 1）' },
      { type: 'error', text: 'Error: 快照与离线打包功能仅在桌面客户端可用' },
    ])
  })
})

describe('the snapshot dialog', () => {
  async function mountDialog() {
    const SnapshotDialog = (await import('../../src/components/snapshots/SnapshotDialog.vue')).default
    const wrapper = mount(SnapshotDialog, { props: { modelValue: true }, global: { plugins: [pinia] }, attachTo: document.body })
    await settle()
    return wrapper
  }
  const q = (selector) => document.querySelector(selector)

  it('lists the missing entries only and colours the apply results', async () => {
    installFakeShell({
      pick_file: ok('/s.json'),
      snapshot_preview: ok({
        missing: [entry('a', '1.0.0'), entry('b', '2.0.0'), entry('c', '')],
        versionMismatch: [entry('d', '1'), entry('e', '2')],
        okCount: 1,
        currentCount: 4,
        snapshotCount: 6,
      }),
      snapshot_apply: ok([{ id: 'a', name: 'a', status: 'installed', detail: '已安装 a@1.0.0' }]),
    })
    await mountDialog()
    q('[data-testid="snapshot-preview"]').click()
    await settle()
    const diff = q('[data-testid="snapshot-diff"]')
    expect(diff.querySelector('p').textContent.trim()).toBe('快照 6 项 / 当前 4 项：正常 1、缺失 3、版本不同 2')
    expect(q('[data-testid="snapshot-preview-file"]').textContent.trim()).toBe('预览的文件：/s.json')
    expect([...diff.querySelectorAll('li')].map((li) => li.textContent.trim())).toEqual(['a 1.0.0', 'b 2.0.0', 'c'])
    q('[data-testid="snapshot-apply"]').click()
    await settle()
    const item = q('[data-testid="snapshot-applied"] li')
    expect(item.textContent.trim()).toBe('a — 已安装 a@1.0.0')
    expect(item.className).toBe('snapshot-item--installed')
  })

  it('says the status of an applied item once', async () => {
    const { applyItemLine } = await import('../../src/store/snapshots.js')
    const { setLocale } = await import('../../src/i18n/index.js')
    const cases = [
      ['zh', { name: 'a', status: 'installed', detail: '已安装 a@1.0.0' }, 'a — 已安装 a@1.0.0'],
      ['en', { name: 'a', status: 'installed', detail: '已安装 a@1.0.0' }, 'a — installed: 已安装 a@1.0.0'],
      ['zh', { name: 'b', status: 'failed', detail: 'npm install 失败: 404' }, 'b — 失败: npm install 失败: 404'],
      ['zh', { name: 'c', status: 'skipped', detail: '快照中无 npm 包名' }, 'c — 已跳过: 快照中无 npm 包名'],
    ]
    for (const [language, item, line] of cases) {
      setLocale(language)
      expect(applyItemLine(item), `${language} ${item.status}`).toBe(line)
    }
  })

  it('shows each apply status as a word of the page language', async () => {
    const { applyStatusLabel } = await import('../../src/store/snapshots.js')
    const { setLocale } = await import('../../src/i18n/index.js')
    const cases = [
      ['zh', 'installed', '已安装'],
      ['zh', 'skipped', '已跳过'],
      ['zh', 'failed', '失败'],
      ['en', 'installed', 'installed'],
      ['en', 'skipped', 'skipped'],
      ['en', 'failed', 'failed'],
      ['zh', 'queued', 'queued'],
    ]
    for (const [language, status, label] of cases) {
      setLocale(language)
      expect(applyStatusLabel(status), `${language} ${status}`).toBe(label)
    }
  })

  it('disables every button while a job runs', async () => {
    installFakeShell({ pick_save_file: () => new Promise(() => {}) })
    await mountDialog()
    q('[data-testid="snapshot-export"]').click()
    await settle()
    for (const id of ['snapshot-export', 'snapshot-preview', 'snapshot-apply', 'snapshot-pack', 'snapshot-restore']) {
      expect(q(`[data-testid="${id}"]`).disabled || q(`[data-testid="${id}"]`).getAttribute('aria-disabled') === 'true').toBe(true)
    }
    expect(document.body.textContent).toContain('正在处理…')
  })
})
