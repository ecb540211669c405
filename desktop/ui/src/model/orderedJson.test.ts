import { describe, expect, it } from 'vitest'
import {
  deepCopy,
  fromOrderedEntries,
  jsonEqual,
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
