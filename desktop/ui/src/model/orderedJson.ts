// JSON whose object key order survives a read-modify-write.
//
// A JavaScript object lists keys that look like array indices ("12", "40")
// first and in ascending order, whatever order they were inserted in. The
// service's files are keyed by pid, so a plain JSON.parse followed by a write
// would reorder them. Documents therefore stay plain objects, and an object
// whose key order differs from the order JavaScript would give it carries
// that order under KEY_ORDER. The symbol is enumerable on purpose: a spread
// or Object.assign copy keeps it, while Object.keys, for...in and
// JSON.stringify never see it.

export const KEY_ORDER: unique symbol = Symbol('zorvane.keyOrder')

// A number whose text JavaScript would write differently ("5.0", "1e3", an
// integer beyond 2^53) keeps its text under NUMBER_TEXT of the object or list
// holding it, so a document written back unchanged reads as it did. The text
// is used only while the value still equals it.
export const NUMBER_TEXT: unique symbol = Symbol('zorvane.numberText')

export type JsonValue = null | boolean | number | string | JsonValue[] | JsonObject
export interface JsonObject {
  [key: string]: JsonValue | undefined
}

type Ordered = Record<string, unknown> & { [KEY_ORDER]?: readonly string[]; [NUMBER_TEXT]?: Record<string, string> }
type Texts = { [NUMBER_TEXT]?: Record<string, string> }

function setHidden(target: object, key: symbol, value: unknown): void {
  Object.defineProperty(target, key, { value, enumerable: true, writable: true, configurable: true })
}

/** Gives `to` the number texts of `from`; texts of values that have changed are never used. */
export function carryNumberTexts<T extends object>(from: object, to: T): T {
  const texts = (from as Texts)[NUMBER_TEXT]
  if (texts) setHidden(to, NUMBER_TEXT, { ...(to as Texts)[NUMBER_TEXT], ...texts })
  return to
}

export function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

function defineKey(target: Record<string, unknown>, key: string, value: unknown): void {
  if (key === '__proto__') {
    // A plain assignment would replace the prototype instead of adding a key.
    Object.defineProperty(target, key, { value, enumerable: true, writable: true, configurable: true })
  } else {
    target[key] = value
  }
}

function sameOrder(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((k, i) => k === b[i])
}

/** Attaches `order` to `target` when JavaScript would list its keys differently. */
function attachOrder(target: Ordered, order: readonly string[]): void {
  if (sameOrder(Object.keys(target), order)) {
    delete target[KEY_ORDER]
  } else {
    setHidden(target, KEY_ORDER, order)
  }
}

/** The keys of an object in document order: the kept order first, then keys added since. */
export function orderedKeys(obj: object): string[] {
  const own = Object.keys(obj)
  const kept = (obj as Ordered)[KEY_ORDER]
  if (!kept) return own
  const present = new Set(own)
  const seen = new Set<string>()
  const out: string[] = []
  for (const k of kept) {
    if (present.has(k) && !seen.has(k)) {
      out.push(k)
      seen.add(k)
    }
  }
  for (const k of own) if (!seen.has(k)) out.push(k)
  return out
}

/** The entries of an object in document order. */
export function orderedEntries<T = unknown>(obj: object): [string, T][] {
  return orderedKeys(obj).map((k) => [k, (obj as Record<string, T>)[k]])
}

/** A new object holding the entries in the order given. */
export function fromOrderedEntries<T>(entries: Iterable<readonly [string, T]>): Record<string, T> {
  const out: Ordered = {}
  const order: string[] = []
  for (const [k, v] of entries) {
    if (!Object.prototype.hasOwnProperty.call(out, k)) order.push(k)
    defineKey(out, k, v)
  }
  attachOrder(out, order)
  return out as Record<string, T>
}

/**
 * A shallow copy with `key` set: an existing key keeps its place, a new key
 * goes to the end, as it would in the file.
 */
export function withKey<T extends object>(obj: T, key: string, value: unknown): T {
  const order = orderedKeys(obj)
  const out: Ordered = { ...(obj as Ordered) }
  delete out[KEY_ORDER]
  defineKey(out, key, value)
  if (!order.includes(key)) order.push(key)
  attachOrder(out, order)
  return out as T
}

/** A shallow copy without `key`; the other keys keep their order. */
export function withoutKey<T extends object>(obj: T, key: string): T {
  const order = orderedKeys(obj).filter((k) => k !== key)
  const out: Ordered = { ...(obj as Ordered) }
  delete out[KEY_ORDER]
  delete out[key]
  attachOrder(out, order)
  return out as T
}

/** A deep copy that keeps the key order of every object in it. */
export function deepCopy<T>(value: T): T {
  if (Array.isArray(value)) return carryNumberTexts(value, value.map((v) => deepCopy(v))) as T
  if (isPlainObject(value)) {
    return carryNumberTexts(value, fromOrderedEntries(orderedEntries(value).map(([k, v]) => [k, deepCopy(v)] as const))) as T
  }
  return value
}

/** JSON equality: same type and value, objects compared key by key regardless of order. */
export function jsonEqual(a: unknown, b: unknown): boolean {
  if (a === b) return true
  if (Array.isArray(a)) {
    return Array.isArray(b) && a.length === b.length && a.every((v, i) => jsonEqual(v, b[i]))
  }
  if (isPlainObject(a) && isPlainObject(b)) {
    const ka = Object.keys(a)
    const kb = Object.keys(b)
    return ka.length === kb.length && ka.every((k) => Object.prototype.hasOwnProperty.call(b, k) && jsonEqual(a[k], b[k]))
  }
  return false
}

// ---------------------------------------------------------------------------
// Parser

class ParseError extends Error {}

const NUMBER = /-?(?:0|[1-9]\d*)(?:\.\d+)?(?:[eE][+-]?\d+)?/y
const STRING_BODY = /(?:[^"\\\u0000-\u001f]|\\(?:["\\/bfnrt]|u[0-9a-fA-F]{4}))*"/y

/**
 * Parses JSON text like JSON.parse, but objects keep the order of their keys
 * as written. A repeated key keeps its first place and its last value, as
 * JSON.parse does. Throws a SyntaxError naming the offset on bad input.
 */
export function parseOrderedJson(text: string): JsonValue {
  let pos = 0
  let lastNumber = ''
  const keepText = (target: Texts, key: string, value: JsonValue) => {
    if (typeof value !== 'number' || JSON.stringify(value) === lastNumber) {
      if (target[NUMBER_TEXT]) delete target[NUMBER_TEXT][key]
      return
    }
    if (!target[NUMBER_TEXT]) setHidden(target, NUMBER_TEXT, {})
    // Under "__proto__" a plain assignment would be lost.
    defineKey(target[NUMBER_TEXT]!, key, lastNumber)
  }

  const fail = (what: string): never => {
    throw new ParseError(`${what} at offset ${pos}`)
  }
  const skipWs = () => {
    while (pos < text.length) {
      const c = text.charCodeAt(pos)
      if (c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09) pos++
      else break
    }
  }
  const readString = (): string => {
    // pos is on the opening quote
    STRING_BODY.lastIndex = pos + 1
    const m = STRING_BODY.exec(text)
    if (!m) fail('bad string')
    const end = pos + 1 + m![0].length
    const raw = text.slice(pos, end)
    pos = end
    return raw.indexOf('\\') < 0 ? raw.slice(1, -1) : (JSON.parse(raw) as string)
  }
  const readValue = (depth: number): JsonValue => {
    if (depth > 512) fail('nesting too deep')
    skipWs()
    const c = text[pos]
    if (c === '{') {
      pos++
      const out: Ordered = {}
      const order: string[] = []
      skipWs()
      if (text[pos] === '}') {
        pos++
        return out as JsonObject
      }
      for (;;) {
        skipWs()
        if (text[pos] !== '"') fail('expected a key')
        const key = readString()
        skipWs()
        if (text[pos] !== ':') fail("expected ':'")
        pos++
        const value = readValue(depth + 1)
        if (!Object.prototype.hasOwnProperty.call(out, key)) order.push(key)
        defineKey(out, key, value)
        keepText(out, key, value)
        skipWs()
        if (text[pos] === ',') {
          pos++
          continue
        }
        if (text[pos] === '}') {
          pos++
          break
        }
        fail("expected ',' or '}'")
      }
      attachOrder(out, order)
      return out as JsonObject
    }
    if (c === '[') {
      pos++
      const out: JsonValue[] = []
      skipWs()
      if (text[pos] === ']') {
        pos++
        return out
      }
      for (;;) {
        const value = readValue(depth + 1)
        keepText(out as Texts, String(out.length), value)
        out.push(value)
        skipWs()
        if (text[pos] === ',') {
          pos++
          continue
        }
        if (text[pos] === ']') {
          pos++
          break
        }
        fail("expected ',' or ']'")
      }
      return out
    }
    if (c === '"') return readString()
    if (text.startsWith('true', pos)) {
      pos += 4
      return true
    }
    if (text.startsWith('false', pos)) {
      pos += 5
      return false
    }
    if (text.startsWith('null', pos)) {
      pos += 4
      return null
    }
    NUMBER.lastIndex = pos
    const m = NUMBER.exec(text)
    if (!m) fail(pos >= text.length ? 'unexpected end of input' : 'unexpected character')
    lastNumber = m![0]
    pos += lastNumber.length
    return Number(lastNumber)
  }

  try {
    const value = readValue(0)
    skipWs()
    if (pos < text.length) fail('unexpected text after the value')
    return value
  } catch (e) {
    if (e instanceof ParseError) throw new SyntaxError(`invalid JSON: ${e.message}`)
    throw e
  }
}

// ---------------------------------------------------------------------------
// Serializer
//
// The engine's own JSON.stringify is many times faster than any writer in
// script, so every part of a document that it writes exactly as this writer
// would is left to it: an object or list with no kept key order or number
// text anywhere in it, and nothing that either writes its own way (toJSON,
// boxed primitives, class instances, bigints). A document is walked once;
// only the objects and lists that hold a kept order or text, or that lie
// above one, are written here.

// Deeper than this (or a cycle) is written here, never by the engine. Past
// it a level is written straight away, with no look below it first: fewer
// stack frames a level for a very deep document. A document read has at
// most 512 levels.
const PLAIN_DEPTH = 1024

// What `written` gives for a part that JSON.stringify writes as it stands.
const PLAIN = null
// No member has been written yet.
const NONE: unique symbol = Symbol('none')

type Written = string | undefined | typeof PLAIN

// A string JSON.stringify would change: a quote, a backslash, a control
// character or a surrogate (a lone one is escaped).
const NEEDS_ESCAPE = /["\\\u0000-\u001f\ud800-\udfff]/

function quote(s: string): string {
  return NEEDS_ESCAPE.test(s) ? JSON.stringify(s) : '"' + s + '"'
}

/** Text of a value that is not an object; undefined for a member to leave out. */
function scalar(value: unknown, inArray: boolean, text: unknown): string | undefined {
  switch (typeof value) {
    case 'string':
      return quote(value)
    case 'number':
      // The kept text only while the value still equals it.
      if (typeof text === 'string' && Object.is(Number(text), value)) return text
      return Number.isFinite(value) ? String(value) : 'null'
    case 'boolean':
      return value ? 'true' : 'false'
    case 'bigint':
      throw new TypeError('a bigint cannot be written as JSON')
    case 'object': // null
      return 'null'
  }
  return inArray ? 'null' : undefined
}

/** Whether the object itself, its members aside, is written alike by JSON.stringify. */
function plainItself(value: object, isArray: boolean): boolean {
  const proto = Object.getPrototypeOf(value)
  if (isArray ? proto !== Array.prototype : proto !== Object.prototype && proto !== null) return false
  // `in` rather than reading the members: it stays quick in the engine
  // however many shapes of object it has met, and a member that is there
  // but undefined only sends the object to the writer here.
  return !(KEY_ORDER in value || NUMBER_TEXT in value || 'toJSON' in value)
}

/** Text of a member that is an object, PLAIN for one left to JSON.stringify. */
function written(value: object, inArray: boolean, depth: number): Written {
  const isArray = Array.isArray(value)
  if (depth >= PLAIN_DEPTH || !plainItself(value, isArray)) return writtenHere(value, isArray, inArray, depth)
  if (isArray) {
    for (let i = 0; i < value.length; i++) {
      const v: unknown = value[i]
      if (typeof v === 'object' && v !== null) {
        const text = written(v, true, depth + 1)
        if (text !== PLAIN) return listFrom(value, i, text as string, depth)
      } else if (typeof v === 'bigint') {
        throw new TypeError('a bigint cannot be written as JSON')
      }
    }
    return PLAIN
  }
  // for...in is the engine's quickest walk over keys. It also visits
  // inherited enumerable keys, which are never written: one of them that is
  // not plain only sends the object to the writer here.
  const obj = value as Record<string, unknown>
  let seen = 0
  for (const k in obj) {
    const v = obj[k]
    let text: Written = PLAIN
    if (typeof v === 'object' && v !== null ? (text = written(v, false, depth + 1)) !== PLAIN : typeof v === 'bigint') {
      const keys = Object.keys(obj)
      // The members before an own `k` are plain: for...in goes in key order.
      if (keys[seen] !== k) return objectFrom(obj, keys, 0, NONE, undefined, depth)
      return objectFrom(obj, keys, seen, typeof v === 'bigint' ? NONE : text, undefined, depth)
    }
    seen++
  }
  return PLAIN
}

/** Text of an object or list that is not plain itself. */
function writtenHere(value: object, isArray: boolean, inArray: boolean, depth: number): string | undefined {
  const asJson = (value as { toJSON?: unknown }).toJSON
  if (typeof asJson === 'function') {
    const v: unknown = asJson.call(value)
    if (typeof v !== 'object' || v === null) return scalar(v, inArray, undefined)
    const text =
      depth + 1 < PLAIN_DEPTH ? written(v, inArray, depth + 1) : writtenHere(v, Array.isArray(v), inArray, depth + 1)
    return text === PLAIN ? JSON.stringify(v) : text
  }
  const texts = (value as Texts)[NUMBER_TEXT]
  if (isArray) return listFrom(value as unknown[], 0, NONE, depth, texts)
  return objectFrom(value as Record<string, unknown>, orderedKeys(value), 0, NONE, texts, depth)
}

/**
 * Text of a list whose items before `from` are plain; `first` is the text of
 * the item at `from` when it has been written already.
 */
function listFrom(
  list: unknown[],
  from: number,
  first: string | typeof NONE,
  depth: number,
  texts?: Record<string, string>,
): string {
  let out = '['
  for (let i = 0; i < list.length; i++) {
    if (i > 0) out += ','
    const v = list[i]
    if (typeof v !== 'object' || v === null) {
      out += scalar(v, true, texts?.[i])
    } else if (i < from) {
      out += JSON.stringify(v)
    } else {
      // In a list nothing is left out: written() gives text or PLAIN.
      let text: Written
      if (i === from && first !== NONE) text = first
      else if (depth + 1 < PLAIN_DEPTH) text = written(v, true, depth + 1)
      else text = writtenHere(v, Array.isArray(v), true, depth + 1)
      out += text === PLAIN ? JSON.stringify(v) : text
    }
  }
  return out + ']'
}

/**
 * Text of an object written in the order of `keys`, whose members before
 * `from` are plain; `first` as for listFrom.
 */
function objectFrom(
  obj: Record<string, unknown>,
  keys: readonly string[],
  from: number,
  first: Written | typeof NONE,
  texts: Record<string, string> | undefined,
  depth: number,
): string {
  let out = '{'
  let any = false
  for (let i = 0; i < keys.length; i++) {
    const k = keys[i]
    const v = obj[k]
    let text: Written
    if (typeof v !== 'object' || v === null) {
      text = scalar(v, false, texts?.[k])
      if (text === undefined) continue
    } else if (i < from) {
      text = JSON.stringify(v)
    } else {
      if (i === from && first !== NONE) text = first
      else if (depth + 1 < PLAIN_DEPTH) text = written(v, false, depth + 1)
      else text = writtenHere(v, Array.isArray(v), false, depth + 1)
      if (text === undefined) continue
      if (text === PLAIN) text = JSON.stringify(v)
    }
    out += (any ? ',' : '') + quote(k) + ':' + text
    any = true
  }
  return out + '}'
}

/** Compact JSON text of a value, objects written in their kept key order. */
export function stringifyOrdered(value: unknown): string {
  if (typeof value !== 'object' || value === null) return scalar(value, false, undefined) ?? 'null'
  const text = written(value, false, 0)
  return text === PLAIN ? JSON.stringify(value) : (text ?? 'null')
}
