import { describe, expect, it } from 'vitest'
import {
  candidatePids,
  isLive,
  launchModeMarker,
  markStatus,
  mergeAppStates,
  normalizeAppStates,
  PROCESS_STATUSES,
  recordedIdentityOf,
  startedAtOf,
  statusOf,
  statusText,
  withEntry,
  type AppStates,
  type ProcessStatus,
} from './appStates'
import { orderedKeys, parseOrderedJson, stringifyOrdered } from './orderedJson'

const read = (text: string) => parseOrderedJson(text)
const states = (text: string) => normalizeAppStates(read(text))

describe('normalizeAppStates', () => {
  it.each([
    { what: 'null', text: 'null', want: '{}' },
    { what: 'a list', text: '[{"id":"a"}]', want: '{}' },
    { what: 'a scalar', text: '7', want: '{}' },
    {
      what: 'mixed entries',
      text: '{"41":{"id":"a"},"p41":{"id":"b"},"42":"text","43":[1],"44":null,"":{"id":"c"},"-1":{"id":"d"}}',
      want: '{"41":{"id":"a"}}',
    },
    { what: 'pids out of numeric order', text: '{"900":{"id":"a"},"12":{"id":"b"},"x":1,"5":{"id":"c"}}', want: '{"900":{"id":"a"},"12":{"id":"b"},"5":{"id":"c"}}' },
  ])('$what', ({ text, want }) => {
    expect(stringifyOrdered(normalizeAppStates(read(text)))).toBe(want)
  })
})

describe('mergeAppStates', () => {
  const doc = '{"900":{"id":"a","status":"STOPPED","extra":{"2":1,"1":2}},"note":"service","12":{"id":"b"},"13":"foreign","5":{"id":"c"}}'

  it('writes a marker into the document as read, foreign entries in place', () => {
    const raw = read(doc)
    const marked = markStatus(normalizeAppStates(raw), 900, 'a', 'QUEUED')
    expect(stringifyOrdered(mergeAppStates(raw, marked))).toBe(
      '{"900":{"id":"a","status":"QUEUED","extra":{"2":1,"1":2}},"note":"service","12":{"id":"b"},"13":"foreign","5":{"id":"c"}}',
    )
  })

  it('drops only the entries the page removed and appends new ones', () => {
    const raw = read(doc)
    const { ['12']: _dropped, ...rest } = normalizeAppStates(raw)
    const next = markStatus(rest as AppStates, 3, 'z', 'KILLED')
    expect(stringifyOrdered(mergeAppStates(raw, next))).toBe(
      '{"900":{"id":"a","status":"STOPPED","extra":{"2":1,"1":2}},"note":"service","13":"foreign","5":{"id":"c"},"3":{"status":"KILLED","id":"z"}}',
    )
  })

  it('a page entry under a key the page ignored replaces it in place', () => {
    const raw = read(doc)
    const next = markStatus(normalizeAppStates(raw), 13, 'b', 'KILLED')
    expect(orderedKeys(mergeAppStates(raw, next))).toEqual(['900', 'note', '12', '13', '5'])
  })

  it('numbers of foreign entries keep their text', () => {
    const raw = read('{"version":2.0,"7":{"id":"a","create_time":1700000000.0}}')
    const next = markStatus(normalizeAppStates(raw), 7, 'a', 'KILLED')
    expect(stringifyOrdered(mergeAppStates(raw, next))).toBe(
      '{"version":2.0,"7":{"id":"a","create_time":1700000000.0,"status":"KILLED"}}',
    )
  })

  it('a document that is no object becomes the page entries', () => {
    expect(stringifyOrdered(mergeAppStates([1, 2], { '8': { id: 'a' } }))).toBe('{"8":{"id":"a"}}')
  })
})

describe('status of a process', () => {
  it.each([
    {
      what: 'a live instance without timestamp outranks a stopped one with a timestamp',
      text: '{"40":{"id":"p","timestamp":100,"status":"STOPPED"},"12":{"id":"p","status":"RUNNING"}}',
      status: 'RUNNING',
      startedAt: undefined,
      pids: [12, 40],
    },
    {
      what: 'both stopped: the timestamp decides',
      text: '{"40":{"id":"p","timestamp":100,"status":"STOPPED"},"12":{"id":"p","status":"STOPPED"}}',
      status: 'STOPPED',
      startedAt: 100_000,
      pids: [40, 12],
    },
    {
      what: 'equal timestamps: the higher pid decides',
      text: '{"7":{"id":"p","timestamp":5,"status":"KILLED"},"30":{"id":"p","timestamp":5,"status":"QUEUED"}}',
      status: 'QUEUED',
      startedAt: 5_000,
      pids: [30, 7],
    },
    {
      what: 'an unknown status on the newest instance reads as inactive, no fallback',
      text: '{"1":{"id":"p","timestamp":9,"status":"WEIRD"},"2":{"id":"p","timestamp":3,"status":"RUNNING"}}',
      status: 'INACTIVE',
      startedAt: 9_000,
      pids: [2, 1],
    },
    {
      what: 'ids match by JSON type: a number is not the text',
      id: '7',
      text: '{"1":{"id":7,"status":"RUNNING"},"2":{"id":"7","status":"STOPPED","timestamp":0}}',
      status: 'STOPPED',
      startedAt: undefined,
      pids: [2],
    },
    { what: 'no instance', text: '{"1":{"id":"other","status":"RUNNING"}}', status: 'INACTIVE', startedAt: undefined, pids: [] },
    {
      what: 'a text timestamp does not rank',
      text: '{"3":{"id":"p","timestamp":"999","status":"STOPPED"},"4":{"id":"p","timestamp":1,"status":"KILLED"}}',
      status: 'KILLED',
      startedAt: 1_000,
      pids: [4, 3],
    },
  ])('$what', ({ text, status, startedAt, pids, ...rest }) => {
    const id = 'id' in rest ? rest.id : 'p'
    const s = states(text)
    expect(statusOf(s, id)).toBe(status)
    expect(startedAtOf(s, id)).toBe(startedAt)
    expect(candidatePids(s, id)).toEqual(pids)
  })

  it('candidate pids put every live instance before the others', () => {
    const s = states(
      '{"1":{"id":"p","timestamp":50,"status":"STOPPED"},"2":{"id":"p","timestamp":10,"status":"RUNNING"},"3":{"id":"p","timestamp":20,"status":"STALLED"}}',
    )
    expect(candidatePids(s, 'p')).toEqual([3, 2, 1])
  })

  it.each(PROCESS_STATUSES.map((s) => [s] as [ProcessStatus]))('%s has its text and liveness', (s) => {
    const live = ['RUNNING', 'LAUNCHING', 'RESTARTING', 'STALLED'].includes(s)
    expect(isLive(s)).toBe(live)
    expect(statusText(s)).toBe(s === 'LAUNCH_FAILED' ? 'failed' : s.toLowerCase())
  })
})

describe('recordedIdentityOf', () => {
  it.each([
    { record: { create_time: 1700000000.25, exe: 'C:\\a.exe' }, want: { createTime: 1700000000.25, exe: 'C:\\a.exe' } },
    { record: { create_time: 12, exe: 5 }, want: { createTime: 12, exe: null } },
    { record: { create_time: '12', exe: 'a' }, want: undefined },
    { record: { exe: 'a' }, want: undefined },
  ])('$record', ({ record, want }) => {
    expect(recordedIdentityOf(record)).toEqual(want)
  })
})

describe('markers', () => {
  it('markStatus keeps the record\'s other fields and key order', () => {
    const s = states('{"40":{"exe":"a.exe","status":"RUNNING","id":"p","timestamp":1},"12":{"id":"q"}}')
    expect(stringifyOrdered(markStatus(s, 40, 'p', 'RESTARTING'))).toBe(
      '{"40":{"exe":"a.exe","status":"RESTARTING","id":"p","timestamp":1},"12":{"id":"q"}}',
    )
    expect(stringifyOrdered(markStatus(s, 7, 'r', 'KILLED'))).toBe(
      '{"40":{"exe":"a.exe","status":"RUNNING","id":"p","timestamp":1},"12":{"id":"q"},"7":{"status":"KILLED","id":"r"}}',
    )
  })

  it('withEntry puts a record back exactly as it was read', () => {
    const s = states('{"40":{"status":"RUNNING","id":"p","x":[1]}}')
    const before = s['40']
    const marked = markStatus(s, 40, 'p', 'RESTARTING')
    expect(stringifyOrdered(withEntry(marked, 40, before))).toBe('{"40":{"status":"RUNNING","id":"p","x":[1]}}')
  })

  it.each([
    { what: 'running to off', status: 'RUNNING', mode: 'off', want: null },
    { what: 'stopped to always', status: 'STOPPED', mode: 'always', want: 'QUEUED' },
    { what: 'queued to scheduled', status: 'QUEUED', mode: 'scheduled', want: null },
    { what: 'stopped to off', status: 'STOPPED', mode: 'off', want: 'INACTIVE' },
    { what: 'inactive to off', status: 'INACTIVE', mode: 'off', want: null },
    { what: 'no instance to always', status: null, mode: 'always', want: null },
  ])('$what', ({ status, mode, want }) => {
    const s = status === null ? {} : states(`{"8":{"id":"p","status":"${status}","timestamp":3},"5":{"id":"p","status":"KILLED","timestamp":1}}`)
    const marker = launchModeMarker(s, 'p', mode)
    expect(marker).toEqual(want === null ? null : { pid: 8, status: want })
  })
})
