// The studio's JSON interface; every call carries the token of the page's
// own address (/s/TOKEN/).
const token = decodeURIComponent(/^\/s\/([^/]+)\//.exec(location.pathname)?.[1] ?? '');

export class ApiError extends Error {
  constructor(status, body) {
    super(body.error || `the studio answered ${status}`);
    this.status = status;
    this.details = body.details || body.messages || [];
  }
}

async function call(path, options = {}) {
  const headers = { 'X-Studio-Token': token, ...(options.headers || {}) };
  const response = await fetch(path, { ...options, headers });
  const text = await response.text();
  let body = {};
  try {
    body = text ? JSON.parse(text) : {};
  } catch {
    body = { error: text };
  }
  if (!response.ok) throw new ApiError(response.status, body);
  return body;
}

const where = (course, variant) => `course=${encodeURIComponent(course)}&variant=${encodeURIComponent(variant)}`;

export const courses = () => call('/api/courses');
export const scene = (course, variant) => call(`/api/scene?${where(course, variant)}`);
export const objects = (course, variant) => call(`/api/objects?${where(course, variant)}`);
export const models = () => call('/api/models');

export const saveObjects = (course, variant, version, source) =>
  call(`/api/objects?${where(course, variant)}`, {
    method: 'PUT',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ version, source }),
  });

export const uploadModel = (slot, file) =>
  call(`/api/models/${encodeURIComponent(slot)}?name=${encodeURIComponent(file.name)}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/octet-stream' },
    body: file,
  });

export const tokenHeader = { 'X-Studio-Token': token };
