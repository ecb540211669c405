// The page-side half of the fake host. This function is serialised by
// Playwright and run in the page before any of its scripts, so it must not
// reference anything outside its own body (no imports, no helpers).

export type Platform = 'windows' | 'linux' | 'macos'

/** How the fake answers one call: a value, exact JSON text, an error sentence, or never. */
export type FakeAnswer = { value: unknown } | { raw: string } | { error: string } | { pending: true }

export type FakePageConfig = {
  platform: Platform
  dataRoot: string
  home: string
  /** File texts by absolute path. */
  files: Record<string, string>
  /** Folders that exist besides the parents of the files, by absolute path. */
  folders: string[]
  answers: Record<string, FakeAnswer[]>
  dialogAnswers: unknown[]
  app: { name: string; version: string; identifier: string }
  knownCommands: string[]
}

export type FakeCall = {
  name: string
  /** The arguments' JSON text exactly as the page sent it; null for a raw body. */
  argsJson: string | null
  /** The arguments parsed (key order of digit keys is not kept here). */
  args: unknown
  /** A raw request body, as byte values. */
  body: number[] | null
}

export function installFakeHostInPage(config: FakePageConfig): void {
  // ---- order-keeping JSON -------------------------------------------------
  type J =
    | { t: 'o'; m: [string, J][] }
    | { t: 'a'; v: J[] }
    | { t: 's'; v: string }
    | { t: 'n'; v: string }
    | { t: 'b'; v: boolean }
    | { t: 'z' }

  function parseJson(text: string): J {
    let i = 0
    const where = () => {
      const before = text.slice(0, i).split('\n')
      return `line ${before.length} column ${before[before.length - 1].length + 1}`
    }
    const fail = (what: string): never => {
      throw new Error(`${what} at ${where()}`)
    }
    const ws = () => {
      while (i < text.length && ' \t\r\n'.includes(text[i])) i++
    }
    const value = (): J => {
      ws()
      const c = text[i]
      if (c === '{') {
        i++
        const m: [string, J][] = []
        ws()
        if (text[i] === '}') {
          i++
          return { t: 'o', m }
        }
        for (;;) {
          ws()
          if (text[i] !== '"') fail('expected a string key')
          const k = str()
          ws()
          if (text[i] !== ':') fail("expected ':'")
          i++
          m.push([k, value()])
          ws()
          if (text[i] === ',') {
            i++
            continue
          }
          if (text[i] === '}') {
            i++
            return { t: 'o', m }
          }
          fail("expected ',' or '}'")
        }
      }
      if (c === '[') {
        i++
        const v: J[] = []
        ws()
        if (text[i] === ']') {
          i++
          return { t: 'a', v }
        }
        for (;;) {
          v.push(value())
          ws()
          if (text[i] === ',') {
            i++
            continue
          }
          if (text[i] === ']') {
            i++
            return { t: 'a', v }
          }
          fail("expected ',' or ']'")
        }
      }
      if (c === '"') return { t: 's', v: str() }
      if (text.startsWith('true', i)) {
        i += 4
        return { t: 'b', v: true }
      }
      if (text.startsWith('false', i)) {
        i += 5
        return { t: 'b', v: false }
      }
      if (text.startsWith('null', i)) {
        i += 4
        return { t: 'z' }
      }
      const num = /^-?(0|[1-9]\d*)(\.\d+)?([eE][+-]?\d+)?/.exec(text.slice(i))
      if (num) {
        i += num[0].length
        return { t: 'n', v: num[0] }
      }
      return fail('expected a value')
    }
    const str = (): string => {
      const start = i
      i++
      for (;;) {
        if (i >= text.length) fail('unterminated string')
        const c = text[i]
        if (c === '"') break
        if (c === '\\') i++
        else if (c < ' ') fail('control character in string')
        i++
      }
      i++
      return JSON.parse(text.slice(start, i)) as string
    }
    const out = value()
    ws()
    if (i !== text.length) fail('unexpected text after the value')
    return out
  }

  function compact(j: J): string {
    switch (j.t) {
      case 'o':
        return '{' + j.m.map(([k, v]) => JSON.stringify(k) + ':' + compact(v)).join(',') + '}'
      case 'a':
        return '[' + j.v.map(compact).join(',') + ']'
      case 's':
        return JSON.stringify(j.v)
      case 'n':
        return j.v
      case 'b':
        return String(j.v)
      case 'z':
        return 'null'
    }
  }

  // The data folder's writer: four blanks a level, ": " after keys, CR LF
  // line ends and none after the last line.
  function pretty(j: J, indent = ''): string {
    const inner = indent + '    '
    if (j.t === 'o') {
      if (j.m.length === 0) return '{}'
      return (
        '{\r\n' +
        j.m.map(([k, v]) => inner + JSON.stringify(k) + ': ' + pretty(v, inner)).join(',\r\n') +
        '\r\n' +
        indent +
        '}'
      )
    }
    if (j.t === 'a') {
      if (j.v.length === 0) return '[]'
      return '[\r\n' + j.v.map((v) => inner + pretty(v, inner)).join(',\r\n') + '\r\n' + indent + ']'
    }
    return compact(j)
  }

  function member(j: J, key: string): J | undefined {
    if (j.t !== 'o') return undefined
    const hit = j.m.find(([k]) => k === key)
    return hit ? hit[1] : undefined
  }

  // ---- paths of the in-memory folder -------------------------------------
  const windows = config.platform === 'windows'
  const sep = windows ? '\\' : '/'
  const norm = (p: string) => {
    let s = windows ? p.replace(/\//g, '\\') : p
    while (s.length > 1 && s.endsWith(sep) && !(windows && /^[A-Za-z]:\\$/.test(s))) s = s.slice(0, -1)
    return s
  }
  const same = (p: string) => (windows ? norm(p).toLowerCase() : norm(p))
  const isAbsolute = (p: string) => (windows ? /^([A-Za-z]:[\\/]|\\\\)/.test(p) : p.startsWith('/'))
  const parentOf = (p: string) => {
    const n = norm(p)
    const at = n.lastIndexOf(sep)
    if (at < 0) return ''
    if (at === 0) return sep
    if (windows && at === 2 && n[1] === ':') return n.slice(0, 3)
    return n.slice(0, at)
  }
  const baseOf = (p: string) => {
    const n = norm(p)
    return n.slice(n.lastIndexOf(sep) + 1)
  }
  const joinAll = (parts: string[]) => {
    let out = ''
    for (const part of parts) {
      if (part === '') continue
      if (isAbsolute(part) || out === '') out = part
      else out = out.endsWith(sep) || out.endsWith('/') ? out + part : out + sep + part
    }
    return normalizePath(out)
  }
  const normalizePath = (p: string) => {
    const n = norm(p)
    const abs = isAbsolute(n)
    const prefix = windows && /^[A-Za-z]:/.test(n) ? n.slice(0, 2) : ''
    const rest = n.slice(prefix.length)
    const out: string[] = []
    for (const c of rest.split(sep)) {
      if (c === '' || c === '.') continue
      if (c === '..' && out.length && out[out.length - 1] !== '..') out.pop()
      else if (c === '..' && abs) continue
      else out.push(c)
    }
    const body = out.join(sep)
    if (abs) return prefix + sep + body
    return prefix + (body || '.')
  }

  type Entry = { text: string; mtime: number }
  const files = new Map<string, { path: string; entry: Entry }>()
  const folders = new Map<string, string>()
  let clock = 1_700_000_000_000
  const tick = () => (clock += 1000)

  const addFolder = (p: string) => {
    let cur = norm(p)
    while (cur && !folders.has(same(cur))) {
      folders.set(same(cur), cur)
      const up = parentOf(cur)
      if (up === cur || up === '') break
      cur = up
    }
  }
  const putFile = (p: string, text: string) => {
    files.set(same(p), { path: norm(p), entry: { text, mtime: tick() } })
    addFolder(parentOf(p))
  }
  const abs = (p: string) => (isAbsolute(p) ? norm(p) : joinAll([config.dataRoot, p]))

  addFolder(config.dataRoot)
  for (const f of config.folders) addFolder(abs(f))
  for (const [p, text] of Object.entries(config.files)) putFile(abs(p), text)

  function resolveInDataRoot(input: string): string {
    const trimmed = input.trim()
    const joined = isAbsolute(trimmed) ? norm(trimmed) : norm(config.dataRoot + sep + trimmed)
    if (joined.split(/[\\/]/).includes('..')) throw new Error(`path must not contain '..': ${trimmed}`)
    const rebuilt = normalizePath(joined)
    const root = same(config.dataRoot)
    const c = same(rebuilt)
    if (c !== root && !c.startsWith(root + sep)) {
      throw new Error(`path escapes the zorvane data directory: ${rebuilt}`)
    }
    return rebuilt
  }

  // ---- commands -----------------------------------------------------------
  const calls: FakeCall[] = []
  const answers = new Map<string, FakeAnswer[]>(Object.entries(config.answers))
  const dialogAnswers = config.dialogAnswers.slice()
  const listeners = new Map<string, Set<(payload: unknown, raw: string) => void>>()

  const text = (s: unknown) => JSON.stringify(s)
  const requireText = (args: J, key: string, command: string): string => {
    const v = member(args, key)
    if (v === undefined || v.t === 'z') throw new Error(`command ${command} missing required key ${key}`)
    if (v.t !== 's') throw new Error(`invalid args \`${key}\` for command \`${command}\`: expected a string`)
    return v.v
  }
  const statOf = (p: string) => {
    const f = files.get(same(p))
    if (f) {
      return {
        isFile: true,
        isDirectory: false,
        isSymlink: false,
        size: new TextEncoder().encode(f.entry.text).length,
        mtime: f.entry.mtime,
      }
    }
    if (folders.has(same(p))) return { isFile: false, isDirectory: true, isSymlink: false, size: 0, mtime: clock }
    return null
  }

  const windowDefaults: Record<string, unknown> = {
    close: null,
    minimize: null,
    start_dragging: null,
    toggle_maximize: null,
    is_maximized: false,
    is_minimized: false,
    is_visible: true,
    is_focused: true,
    is_fullscreen: false,
    is_decorated: false,
    is_resizable: true,
    inner_size: { width: 1060, height: 640 },
    outer_size: { width: 1060, height: 640 },
    inner_position: { x: 0, y: 0 },
    outer_position: { x: 0, y: 0 },
    scale_factor: 1,
    title: config.app.name,
    theme: 'dark',
  }

  function builtIn(name: string, args: J): string {
    if (name.startsWith('shell:')) {
      const [, group, op] = name.split(':')
      const need = (key: string) => requireText(args, key, name)
      const list = (key: string): string[] => {
        const v = member(args, key)
        if (!v || v.t !== 'a' || v.v.some((x) => x.t !== 's')) {
          throw new Error(`command ${name} missing required key ${key}`)
        }
        return v.v.map((x) => (x as { v: string }).v)
      }
      if (group === 'window' && op in windowDefaults) return text(windowDefaults[op])
      if (group === 'webview' && op === 'size') return text({ width: 1060, height: 640 })
      if (group === 'webview' && op === 'position') return text({ x: 0, y: 0 })
      if (group === 'dialog' && op === 'open') return text(dialogAnswers.length ? dialogAnswers.shift() : null)
      if (group === 'fs' && op === 'exists') return text(statOf(need('path')) !== null)
      if (group === 'fs' && op === 'stat') {
        const p = need('path')
        const st = statOf(p)
        if (!st) throw new Error(`${p}: No such file or directory (os error 2)`)
        return text(st)
      }
      if (group === 'fs' && op === 'read_dir') {
        const p = need('path')
        if (!folders.has(same(p))) throw new Error(`${p}: No such file or directory (os error 2)`)
        const kids = new Map<string, { name: string; isFile: boolean; isDirectory: boolean; isSymlink: boolean }>()
        for (const { path } of files.values()) {
          if (same(parentOf(path)) === same(p)) {
            kids.set(baseOf(path), { name: baseOf(path), isFile: true, isDirectory: false, isSymlink: false })
          }
        }
        for (const path of folders.values()) {
          if (same(path) !== same(p) && same(parentOf(path)) === same(p)) {
            kids.set(baseOf(path), { name: baseOf(path), isFile: false, isDirectory: true, isSymlink: false })
          }
        }
        return text([...kids.values()].sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0)))
      }
      if (group === 'path') {
        switch (op) {
          case 'basename':
            return text(baseOf(need('path')))
          case 'dirname':
            return text(parentOf(need('path')))
          case 'extname': {
            const b = baseOf(need('path'))
            const dot = b.lastIndexOf('.')
            if (dot <= 0) throw new Error('the path has no extension')
            return text(b.slice(dot + 1))
          }
          case 'is_absolute':
            return text(isAbsolute(need('path')))
          case 'join':
            return text(joinAll(list('paths')))
          case 'normalize':
            return text(normalizePath(need('path')))
          case 'resolve':
            return text(joinAll([config.home, ...list('paths')]))
          case 'resolve_directory': {
            const d = need('directory')
            const names: Record<string, string> = {
              home: '',
              desktop: 'Desktop',
              document: 'Documents',
              download: 'Downloads',
            }
            if (!(d in names)) throw new Error(`unknown directory ${d}`)
            return text(names[d] ? joinAll([config.home, names[d]]) : config.home)
          }
        }
      }
      if (group === 'app' && (op === 'name' || op === 'version' || op === 'identifier')) return text(config.app[op])
      throw new Error(`Command ${name} not allowed by ACL`)
    }

    switch (name) {
      case 'read_zorvane_json': {
        const target = resolveInDataRoot(requireText(args, 'path', name))
        const f = files.get(same(target))
        if (!f || f.entry.text.trim() === '') return '{}'
        try {
          return compact(parseJson(f.entry.text))
        } catch (e) {
          throw new Error(`${target} contains invalid JSON: ${(e as Error).message}`)
        }
      }
      case 'write_zorvane_json': {
        const target = resolveInDataRoot(requireText(args, 'path', name))
        const json = member(args, 'json')
        if (json === undefined) throw new Error(`command ${name} missing required key json`)
        const parent = parentOf(target)
        if (!folders.has(same(parent))) throw new Error(`${parent}: directory does not exist`)
        const body = pretty(json)
        putFile(target, body)
        return text({ lock: 'acquired', waitedMs: 0, attempts: 1, bytes: new TextEncoder().encode(body).length })
      }
      case 'path_status': {
        // Files and folders the fake knows; links are scripted through answers.
        const st = statOf(requireText(args, 'path', name))
        return text(st === null ? 'missing' : st.isDirectory ? 'folder' : 'file')
      }
      case 'launch_args':
        return '[]'
      case 'log_event':
        return 'null'
    }
    if (config.knownCommands.includes(name)) throw new Error(`no answer scripted for command ${name}`)
    throw new Error(`Command ${name} not found`)
  }

  function answer(name: string, argsJson: string | null): Promise<string> {
    const queue = answers.get(name)
    if (queue && queue.length) {
      const next = queue.length > 1 ? queue.shift()! : queue[0]
      if ('pending' in next) return new Promise<string>(() => {})
      if ('error' in next) return Promise.reject(next.error)
      if ('raw' in next) return Promise.resolve(next.raw)
      return Promise.resolve(JSON.stringify(next.value === undefined ? null : next.value))
    }
    try {
      const args = argsJson === null ? { t: 'o' as const, m: [] } : parseJson(argsJson)
      return Promise.resolve(builtIn(name, args))
    } catch (e) {
      return Promise.reject((e as Error).message)
    }
  }

  function record(name: string, argsJson: string | null, body: Uint8Array | null) {
    let args: unknown = null
    if (argsJson !== null) {
      try {
        args = JSON.parse(argsJson)
      } catch {
        args = undefined
      }
    }
    calls.push({ name, argsJson, args, body: body ? Array.from(body) : null })
  }

  function invokeJson(name: string, argsJson: string): Promise<string> {
    record(name, argsJson, null)
    return answer(name, argsJson)
  }

  function invokeRaw(name: string, args?: Record<string, unknown> | Uint8Array): Promise<string> {
    if (args instanceof Uint8Array) {
      record(name, null, args)
      return answer(name, null)
    }
    return invokeJson(name, JSON.stringify(args ?? {}))
  }

  function invoke(name: string, args?: Record<string, unknown> | Uint8Array): Promise<unknown> {
    return invokeRaw(name, args).then((raw) => JSON.parse(raw) as unknown)
  }

  function listen(event: string, handler: (payload: unknown, raw: string) => void): Promise<() => void> {
    let set = listeners.get(event)
    if (!set) listeners.set(event, (set = new Set()))
    // Each listen is its own subscription, even for the same handler.
    const own = (payload: unknown, raw: string) => handler(payload, raw)
    set.add(own)
    return Promise.resolve(() => {
      set.delete(own)
    })
  }

  function emitRaw(event: string, raw: string): number {
    const payload = JSON.parse(raw) as unknown
    const set = listeners.get(event)
    if (!set) return 0
    let delivered = 0
    for (const handler of [...set]) {
      delivered++
      try {
        handler(payload, raw)
      } catch (e) {
        console.error(`listener of ${event} failed`, e)
      }
    }
    return delivered
  }

  const host = Object.freeze({ invoke, invokeRaw, invokeJson, listen, platform: config.platform })
  Object.defineProperty(window, '__ZORVANE__', { value: host, writable: false, configurable: false, enumerable: false })

  // The test's side of the fake, reached through page.evaluate.
  const control = {
    calls: () => calls.slice(),
    emitRaw,
    listenerCount: (event: string) => listeners.get(event)?.size ?? 0,
    file: (p: string) => files.get(same(abs(p)))?.entry.text,
    setFile: (p: string, t: string) => putFile(abs(p), t),
    removeFile: (p: string) => {
      files.delete(same(abs(p)))
    },
    addFolder: (p: string) => addFolder(abs(p)),
    setAnswers: (name: string, list: FakeAnswer[]) => {
      answers.set(name, list.slice())
    },
    queueDialog: (...list: unknown[]) => {
      dialogAnswers.push(...list)
    },
  }
  Object.defineProperty(window, '__zorvaneFake', { value: control, enumerable: false })
}
