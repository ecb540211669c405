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
    target[NUMBER_TEXT]![key] = lastNumber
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

function write(value: unknown, inArray: boolean, text?: string): string | undefined {
  if (value === null) return 'null'
  if (text !== undefined && typeof value === 'number' && Object.is(Number(text), value)) return text
  switch (typeof value) {
    case 'string':
      return JSON.stringify(value)
    case 'number':
      return Number.isFinite(value) ? JSON.stringify(value) : 'null'
    case 'boolean':
      return value ? 'true' : 'false'
    case 'bigint':
      throw new TypeError('a bigint cannot be written as JSON')
    case 'undefined':
    case 'function':
    case 'symbol':
      return inArray ? 'null' : undefined
  }
  const asJson = (value as { toJSON?: () => unknown }).toJSON
  if (typeof asJson === 'function') return write(asJson.call(value), inArray)
  if (Array.isArray(value)) {
    const texts = (value as Texts)[NUMBER_TEXT]
    // Every slot, a hole as null: map() would skip it and leave "[1,,2]".
    return `[${Array.from(value, (v, i) => write(v, true, texts?.[i])).join(',')}]`
  }
  const parts: string[] = []
  const texts = (value as Texts)[NUMBER_TEXT]
  for (const [k, v] of orderedEntries(value as object)) {
    const text = write(v, false, texts?.[k])
    if (text !== undefined) parts.push(`${JSON.stringify(k)}:${text}`)
  }
  return `{${parts.join(',')}}`
}

// Deeper than this (or a cycle) is left to the ordered writer.
const PLAIN_DEPTH = 1024

/**
 * Whether JSON.stringify writes `value` exactly as `write` does: no kept key
 * order or number text anywhere in it, and nothing either writes its own
 * way (toJSON, boxed primitives, class instances, bigints).
 * Looked at without recursion. The engine's own writer is many times faster
 * on a large document, which is what the page saves.
 */
function writesPlainly(value: unknown): boolean {
  const todo: unknown[] = [value]
  const depths: number[] = [0]
  while (todo.length > 0) {
    const v = todo.pop()
    const depth = depths.pop()!
    if (typeof v === 'bigint') return false
    if (typeof v !== 'object' || v === null) continue
    if (depth >= PLAIN_DEPTH) return false
    const proto = Object.getPrototypeOf(v)
    if (Array.isArray(v) ? proto !== Array.prototype : proto !== Object.prototype && proto !== null) return false
    const kept = v as Ordered & { toJSON?: unknown }
    if (kept[KEY_ORDER] !== undefined || kept[NUMBER_TEXT] !== undefined || kept.toJSON !== undefined) return false
    if (Array.isArray(v)) {
      for (let i = 0; i < v.length; i++) {
        todo.push(v[i])
        depths.push(depth + 1)
      }
    } else {
      for (const k of Object.keys(v)) {
        todo.push(kept[k])
        depths.push(depth + 1)
      }
    }
  }
  return true
}

/** Compact JSON text of a value, objects written in their kept key order. */
export function stringifyOrdered(value: unknown): string {
  if (writesPlainly(value)) return JSON.stringify(value) ?? 'null'
  return write(value, false) ?? 'null'
}
