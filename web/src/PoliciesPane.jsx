import React from 'react';
import { EmptyPane } from './EmptyPane.jsx';

export function PoliciesPane() {
  return <EmptyPane title="Policies" />;
}
