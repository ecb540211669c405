import { describe, expect, it } from 'vitest'
import {
  carryNumberTexts,
  deepCopy,
  fromOrderedEntries,
  isPlainObject,
  jsonEqual,
  KEY_ORDER,
  NUMBER_TEXT,
  orderedEntries,
  orderedKeys,
  parseOrderedJson,
  stringifyOrdered,
  withKey,
  withoutKey,
} from './orderedJson'

describe('ordered JSON round trip', () => {
  it.each([
    { what: 'pids out of numeric order', text: '{"40":{"id":"a"},"12":{"id":"b"},"7":{"id":"c"}}' },
    { what: 'digit keys among names', text: '{"name":"x","20":1,"alpha":2,"3":3}' },
    { what: 'nested digit keys', text: '{"a":{"9":[{"2":true,"1":false}],"8":null}}' },
    { what: 'escapes and unicode', text: '{"q\\"\\\\":"line\\nnext é 😀","":""}' },
    { what: 'numbers', text: '[0,-1,1.5,1e+21,-2.5e-7,12345678901]' },
    { what: 'a __proto__ key', text: '{"__proto__":{"polluted":true},"b":1}' },
    { what: 'scalars', text: '"text"' },
    { what: 'empty containers', text: '{"o":{},"l":[]}' },
  ])('$what', ({ text }) => {
    expect(stringifyOrdered(parseOrderedJson(text))).toBe(text)
  })

  it('matches JSON.parse on values and does not touch prototypes', () => {
    const text = '{"__proto__":{"polluted":true},"b":[1,"2",{"c":null}]}'
    const value = parseOrderedJson(text) as Record<string, unknown>
    expect(({} as Record<string, unknown>).polluted).toBeUndefined()
    expect(Object.getPrototypeOf(value)).toBe(Object.prototype)
    expect(jsonEqual(value, JSON.parse(text))).toBe(true)
  })

  it('reads \\u escapes', () => {
    expect(parseOrderedJson('"\\u00e9\\ud83d\\ude00"')).toBe('é😀')
  })

  it('keeps the first place and the last value of a repeated key, like JSON.parse', () => {
    expect(stringifyOrdered(parseOrderedJson('{"5":1,"a":2,"5":3}'))).toBe('{"5":3,"a":2}')
  })

  it.each(['', '{', '{"a":1,}', '[1 2]', '{"a" 1}', '01', 'nul', '"\u0001"', '{"a":1} x', "{'a':1}", 'NaN'])(
    'refuses %j',
    (text) => {
      expect(() => parseOrderedJson(text)).toThrow(SyntaxError)
    },
  )
})

describe('ordered edits', () => {
  const doc = () => parseOrderedJson('{"40":{"s":1},"12":{"s":2},"x":"y"}') as Record<string, unknown>

  it('a spread copy keeps the order, JSON.stringify sees only the keys', () => {
    const copy = { ...doc() }
    expect(orderedKeys(copy)).toEqual(['40', '12', 'x'])
    expect(JSON.stringify(copy)).toBe('{"12":{"s":2},"40":{"s":1},"x":"y"}')
  })

  it.each([
    { what: 'replacing a key keeps its place', edit: (d: object) => withKey(d, '12', 0), want: ['40', '12', 'x'] },
    { what: 'a new digit key goes last', edit: (d: object) => withKey(d, '5', 0), want: ['40', '12', 'x', '5'] },
    { what: 'removing a key keeps the rest', edit: (d: object) => withoutKey(d, '40'), want: ['12', 'x'] },
    { what: 'a deep copy keeps every level', edit: (d: object) => deepCopy(d), want: ['40', '12', 'x'] },
  ])('$what', ({ edit, want }) => {
    const original = doc()
    const edited = edit(original)
    expect(orderedKeys(edited)).toEqual(want)
    expect(orderedKeys(original)).toEqual(['40', '12', 'x'])
  })

  it('builds objects from entries in the given order', () => {
    expect(stringifyOrdered(fromOrderedEntries([['9', 1], ['b', 2], ['1', 3]]))).toBe('{"9":1,"b":2,"1":3}')
  })

  it.each([
    { what: 'an integral float', text: '{"time_to_init":10.0,"x":[5.0,1E+2]}' },
    { what: 'an integer beyond 2^53', text: '{"id":12345678901234567891,"l":[9007199254740993]}' },
    { what: 'exponents and negative zero', text: '{"a":1e3,"b":-0,"c":2.50}' },
  ])('number text survives an untouched write: $what', ({ text }) => {
    const doc = parseOrderedJson(text) as Record<string, unknown>
    expect(stringifyOrdered(doc)).toBe(text)
    expect(stringifyOrdered(deepCopy(doc))).toBe(text)
    expect(stringifyOrdered(withKey(doc, 'added', 1))).toBe(`${text.slice(0, -1)},"added":1}`)
  })

  it('a changed number is written the plain way', () => {
    const doc = parseOrderedJson('{"a":5.0,"b":5.0}') as Record<string, unknown>
    expect(stringifyOrdered(withKey(doc, 'a', 6))).toBe('{"a":6,"b":5.0}')
    expect(stringifyOrdered(withKey(doc, 'a', 'five'))).toBe('{"a":"five","b":5.0}')
  })

  it('keeps the number text of a __proto__ key', () => {
    const text = '{"__proto__":5.0,"b":[{"__proto__":1.50}]}'
    expect(stringifyOrdered(parseOrderedJson(text))).toBe(text)
  })

  it.each(['constructor', 'toString', '__proto__', 'valueOf'])(
    'writes NaN under %j as null beside kept number texts, never a member of Object.prototype',
    (key) => {
      const doc = parseOrderedJson(`{"a":5.0,${JSON.stringify(key)}:1}`) as Record<string, unknown>
      expect(stringifyOrdered(withKey(doc, key, NaN))).toBe(`{"a":5.0,${JSON.stringify(key)}:null}`)
    },
  )

  it('writes undefined members like JSON.stringify does', () => {
    expect(stringifyOrdered({ a: undefined, b: [undefined, NaN], c: 1 })).toBe('{"b":[null,null],"c":1}')
  })
})

describe('the written form', () => {
  class Point {
    x = 1
    y = 2
  }
  const deep = (levels: number): unknown => {
    let v: unknown = 'leaf'
    for (let i = 0; i < levels; i++) v = { [`k${i % 3}`]: [v] }
    return v
  }
  const deepText = (levels: number): string => {
    let t = '"leaf"'
    for (let i = 0; i < levels; i++) t = `{"k${i % 3}":[${t}]}`
    return t
  }
  it.each([
    { what: 'a plain document', value: { a: [1, 'two', { b: null, c: true }], d: -0, e: 1e21 }, text: '{"a":[1,"two",{"b":null,"c":true}],"d":0,"e":1e+21}' },
    { what: 'a kept key order deep inside', value: { list: [parseOrderedJson('{"40":1,"12":2}')] }, text: '{"list":[{"40":1,"12":2}]}' },
    { what: 'a kept number text deep inside', value: { a: { b: [parseOrderedJson('{"n":5.0}')] } }, text: '{"a":{"b":[{"n":5.0}]}}' },
    { what: 'a boxed number', value: { n: new Number(5) }, text: '{"n":{}}' },
    { what: 'a date', value: { at: new Date(0) }, text: '{"at":"1970-01-01T00:00:00.000Z"}' },
    { what: 'an own toJSON', value: { v: { toJSON: () => ['x'] } }, text: '{"v":["x"]}' },
    { what: 'a class instance', value: [new Point()], text: '[{"x":1,"y":2}]' },
    { what: 'an object without a prototype', value: Object.assign(Object.create(null), { a: 1 }), text: '{"a":1}' },
    { what: 'nothing to write', value: undefined, text: 'null' },
    { what: 'members that are not JSON', value: { f: () => 1, s: Symbol('s'), l: [() => 1, undefined] }, text: '{"l":[null,null]}' },
    { what: 'nesting past the plain depth', value: deep(1100), text: deepText(1100) },
    { what: 'a hole in a list', value: { a: [1, , 2] }, text: '{"a":[1,null,2]}' },
    { what: 'a hole in a list beside a kept key order', value: [parseOrderedJson('{"b":1,"a":2}'), [1, , 2]], text: '[{"b":1,"a":2},[1,null,2]]' },
  ])('$what', ({ value, text }) => {
    expect(stringifyOrdered(value)).toBe(text)
  })

  it('refuses a bigint with its own sentence, however deep', () => {
    expect(() => stringifyOrdered({ a: [{ b: 1n }] })).toThrow('a bigint cannot be written as JSON')
  })
})

// The writer as it stood before it handed plain parts of a document to the
// engine's own writer piece by piece: the reference the current one must
// match byte for byte.
const reference = (() => {
  type Texts = { [NUMBER_TEXT]?: Record<string, string> }
  function write(value: unknown, inArray: boolean, text?: unknown): string | undefined {
    if (value === null) return 'null'
    // Mended here since: `text` was any member of Object.prototype named by
    // the key ("constructor", "__proto__"), written as it stood for a NaN.
    if (typeof text === 'string' && typeof value === 'number' && Object.is(Number(text), value)) return text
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
  function writesPlainly(value: unknown): boolean {
    const todo: unknown[] = [value]
    const depths: number[] = [0]
    while (todo.length > 0) {
      const v = todo.pop()
      const depth = depths.pop()!
      if (typeof v === 'bigint') return false
      if (typeof v !== 'object' || v === null) continue
      if (depth >= 1024) return false
      const proto = Object.getPrototypeOf(v)
      if (Array.isArray(v) ? proto !== Array.prototype : proto !== Object.prototype && proto !== null) return false
      const kept = v as Record<string | symbol, unknown>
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
  return (value: unknown): string => (writesPlainly(value) ? (JSON.stringify(value) ?? 'null') : (write(value, false) ?? 'null'))
})()

// A small fixed-seed generator, so that a failing document can be made again.
function generator(seed: number) {
  let s = seed >>> 0
  const next = () => {
    s = (s + 0x6d2b79f5) >>> 0
    let t = s
    t = Math.imul(t ^ (t >>> 15), t | 1)
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61)
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296
  }
  const pick = <T,>(items: readonly T[]): T => items[Math.floor(next() * items.length)]
  return { next, pick }
}

const KEYS = ['a', 'b', 'name', '12', '40', '7', '0', '__proto__', 'toJSON', 'constructor', 'é', 'q"\\', '', '1e3', '01']
const NUMBER_TEXTS = ['5.0', '1e3', '1E+2', '-0', '2.50', '12345678901234567891', '0.1', '7', '-1.5e-7', '10.0']
const STRINGS = ['', 'x', 'line\nnext', 'q"\\', 'é😀', '\u0001', '\ud800', 'C:\\Show\\Show.exe', '</script>']

/** JSON text of a random document: digit keys out of order, odd number texts, repeated keys. */
function randomText(g: ReturnType<typeof generator>, depth: number): string {
  const r = g.next()
  if (depth > 4 || r < 0.35) {
    const kind = g.next()
    if (kind < 0.3) return g.pick(NUMBER_TEXTS)
    if (kind < 0.6) return JSON.stringify(g.pick(STRINGS))
    return g.pick(['true', 'false', 'null'])
  }
  const n = Math.floor(g.next() * 5)
  const items = Array.from({ length: n }, () => randomText(g, depth + 1))
  if (r < 0.6) return `[${items.join(',')}]`
  return `{${items.map((v) => `${JSON.stringify(g.pick(KEYS))}:${v}`).join(',')}}`
}

/** Changes a parsed document as the page would, or as a careless caller might. */
function randomEdit(g: ReturnType<typeof generator>, value: unknown, depth: number): unknown {
  if (depth > 5) return value
  if (Array.isArray(value)) {
    const out = value.map((v) => randomEdit(g, v, depth + 1))
    const r = g.next()
    if (r < 0.1) out.push(undefined)
    else if (r < 0.15) delete out[0]
    else if (r < 0.2) out.push(() => 1)
    return g.next() < 0.5 ? carryNumberTexts(value, out) : out
  }
  if (isPlainObject(value)) {
    let out: Record<string, unknown> = g.next() < 0.3 ? { ...value } : deepCopy(value)
    for (const k of Object.keys(out)) {
      if (g.next() < 0.3) out = withKey(out, k, randomEdit(g, out[k], depth + 1))
    }
    const r = g.next()
    if (r < 0.1) out = withKey(out, g.pick(KEYS), g.pick([5, 1000, -0, NaN, Infinity, 'text', undefined, null]))
    else if (r < 0.2) out = withoutKey(out, g.pick(KEYS))
    else if (r < 0.25) out = withKey(out, 'at', new Date(0))
    else if (r < 0.3) out = withKey(out, 'boxed', new Number(3))
    else if (r < 0.35) {
      const made = g.pick([1, 'x', undefined, { b: 2 }])
      out = withKey(out, 'own', { toJSON: () => made })
    }
    return out
  }
  if (typeof value === 'number' && g.next() < 0.2) return value + 1
  return value
}

describe('the writer against its reference', () => {
  class Point {
    x = 1
    y = [2]
  }
  const nullProto = Object.assign(Object.create(null) as object, { b: 1, a: [new Number(2)] })
  const sparse: unknown[] = [1]
  sparse[3] = 4
  it.each([
    { what: 'the page configuration', value: { path: 'c.json', json: { processes: [{ id: 'a', args: ['-x'], n: 5000 }] } } },
    { what: 'a file keyed by pid', value: parseOrderedJson('{"40":{"s":1.0,"l":[1,2]},"12":{"s":[1e3,{"9":1,"1":2}]}}') },
    { what: 'kept orders below plain levels', value: { a: [{ b: [parseOrderedJson('{"2":1,"1":2}')] }], c: 1 } },
    { what: 'a number text behind plain members', value: [1, 'x', [2], { a: 1 }, parseOrderedJson('[5.0]')] },
    { what: 'members that are not JSON', value: { f: () => 1, u: undefined, s: Symbol('s'), l: [undefined, () => 1, Symbol('t')] } },
    { what: 'non-finite numbers', value: [NaN, Infinity, -Infinity, -0, { n: NaN }] },
    { what: 'holes', value: [sparse, parseOrderedJson('{"b":5.0,"a":[]}'), sparse] },
    { what: 'boxed values', value: [new Number(1), new String('s'), new Boolean(true), Object(Symbol('x'))] },
    { what: 'dates and own toJSON', value: { d: [new Date(0)], t: { toJSON: () => undefined }, l: [{ toJSON: () => undefined }] } },
    { what: 'a toJSON that is not a function', value: { t: { toJSON: 5, a: 1 } } },
    { what: 'class instances and no prototype', value: [new Point(), nullProto, { p: new Point() }] },
    { what: 'the __proto__ key', value: parseOrderedJson('{"__proto__":{"9":1,"1":2},"b":[{"__proto__":1.50}]}') },
    { what: 'a changed number text', value: withKey(parseOrderedJson('{"a":5.0,"b":5.0,"7":1}') as object, 'a', 6) },
    { what: 'a number text whose value became text', value: withKey(parseOrderedJson('{"a":5.0}') as object, 'a', '5.0') },
    { what: 'nesting around the plain depth', value: (() => { let v: unknown = [parseOrderedJson('{"2":1,"1":1.0}')]; for (let i = 0; i < 1030; i++) v = [v]; return v })() },
    { what: 'scalars', value: 'é"\n' },
    { what: 'undefined', value: undefined },
    { what: 'a function', value: () => 1 },
  ])('$what', ({ value }) => {
    expect(stringifyOrdered(value)).toBe(reference(value))
  })

  it('matches on random documents read and edited', () => {
    const g = generator(0x5eed)
    for (let i = 0; i < 2000; i++) {
      const text = randomText(g, 0)
      const read = parseOrderedJson(text)
      const edited = randomEdit(g, read, 0)
      const wrapped = { path: 'config/config.json', json: edited, n: i }
      expect(stringifyOrdered(read), text).toBe(reference(read))
      expect(stringifyOrdered(wrapped), text).toBe(reference(wrapped))
    }
  })

  it('writes no member inherited from Object.prototype, however it looks', () => {
    const proto = Object.prototype as Record<string, unknown>
    const docs = [{ a: 1, b: [2] }, parseOrderedJson('{"b":{"2":1,"1":1.0},"a":[5.0]}'), [{ a: { c: 1 } }]]
    for (const inherited of [parseOrderedJson('{"2":1,"1":2}'), { plain: 1 }, 1n]) {
      proto.inherited = inherited
      try {
        for (const value of docs) expect(stringifyOrdered(value)).toBe(reference(value))
      } finally {
        delete proto.inherited
      }
    }
  })

  it('refuses a bigint as before', () => {
    for (const value of [1n, [1n], { a: { b: [1n] } }, [parseOrderedJson('{"2":1,"1":2}'), 1n]]) {
      expect(() => stringifyOrdered(value)).toThrow('a bigint cannot be written as JSON')
      expect(() => reference(value)).toThrow('a bigint cannot be written as JSON')
    }
  })
})
